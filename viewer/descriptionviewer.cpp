#include "descriptionviewer.h"

#include "trichtextdbed.h"

#include <memory>

bool OpensDescriptionViewer(bool hasDataSource, int gridColumn)
{
    return hasDataSource && gridColumn == 3;
}

void ShowDescriptionViewer(QWidget *owner, TDataSource *source, bool *editorIsActive)
{
    // The window goes when this returns, also when a failure leaves through here.
    const auto window = std::make_unique<TRichTextDBEd>(owner, editorIsActive);
    window->Editor->SetPlainText(true);
    window->Editor->SetDataField(QString());
    window->Editor->SetDataSource(source);
    window->Editor->SetDataField(QStringLiteral("ProductDescription"));
    window->exec();
}
