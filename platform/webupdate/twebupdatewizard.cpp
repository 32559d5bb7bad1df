/*
 * Leads the user through an update, one page per step, around a TWebUpdate that does the real
 * work. The version page starts the check and picks the following page from its result: news,
 * licence or component list. The download page passes the ticked rows to StartDownload, installs
 * when the download has succeeded and moves on by itself. The pages read shared results through
 * webUpdate() and listen to its signals only while they are waiting. The wizard supplies the
 * texts, relabels buttons as pages change, and handles cancelling, viewing a text in an editor and
 * the restart.
 */
#include "twebupdatewizard.h"

#include "desktop.h"
#include "kinderror.h"
#include "twebupdate.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace webupdate {

namespace {

using Status = TWebUpdate::CheckStatus;

// Base of the pages. wizard() is null until setPage() has added the page, so updateWizard() must
// not be used in a constructor; that is why the texts come in as a parameter. The cast holds only
// for pages placed in a TWebUpdateWizard.
class UpdatePage : public QWizardPage {
protected:
    TWebUpdateWizard *updateWizard() const { return static_cast<TWebUpdateWizard *>(wizard()); }
};

// Plain text is forced because these labels also show messages with text from outside, such as
// version numbers and file names, which must not be read as markup.
QLabel *wrappingLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The picture at the wizard's left: drawn, so the program carries no image files.
QPixmap sidePicture()
{
    QPixmap pixmap(138, 265);
    QPainter p(&pixmap);
    QLinearGradient fill(0, 0, 0, 265);
    fill.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
    fill.setColorAt(1, QColor(0x8f, 0xb8, 0xe8));
    p.fillRect(pixmap.rect(), fill);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    // A downward arrow into a tray.
    const QPolygon arrow({QPoint(57, 70), QPoint(81, 70), QPoint(81, 110), QPoint(99, 110), QPoint(69, 145),
                          QPoint(39, 110), QPoint(57, 110)});
    p.drawPolygon(arrow);
    // The tray runs from x = 34 to 104 and the arrow from 39 to 99, so both are centred on 69,
    // half of the picture's width of 138.
    p.drawRect(34, 155, 70, 8);
    p.setPen(Qt::white);
    QFont font(QStringLiteral("Verdana"), 13, QFont::Bold);
    p.setFont(font);
    p.drawText(QRect(0, 190, 138, 30), Qt::AlignCenter, QStringLiteral("Pelorin"));
    font.setPointSize(9);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRect(0, 215, 138, 20), Qt::AlignCenter, QStringLiteral("Update"));
    return pixmap;
}

class WelcomePage : public UpdatePage {
public:
    explicit WelcomePage(const WizardTexts &t)
    {
        auto *layout = new QVBoxLayout(this);
        auto *label = wrappingLabel(this);
        label->setText(t.welcome);
        label->setObjectName(QStringLiteral("welcomeLbl"));
        layout->addWidget(label);
        layout->addStretch();
        // A text set on the page overrides the wizard's own Next text while this page is shown.
        setButtonText(QWizard::NextButton, t.startButton);
    }
};

// Starts the check each time it is entered and stays the last page unless an update is found. Its
// m_done flag keeps nextId() from acting on the status of an earlier check.
class VersionPage : public UpdatePage {
public:
    explicit VersionPage(const WizardTexts &t) : m_t(t)
    {
        auto *layout = new QVBoxLayout(this);
        auto *form = new QFormLayout;
        m_current = new QLabel(this);
        m_current->setObjectName(QStringLiteral("currentVersionLbl"));
        m_new = new QLabel(this);
        m_new->setObjectName(QStringLiteral("newVersionLbl"));
        form->addRow(t.currentVersion, m_current);
        form->addRow(t.newVersion, m_new);
        layout->addLayout(form);
        m_heading = new QLabel(this);
        m_heading->setObjectName(QStringLiteral("headingLbl"));
        QFont bold = m_heading->font();
        bold.setBold(true);
        m_heading->setFont(bold);
        layout->addWidget(m_heading);
        m_result = wrappingLabel(this);
        m_result->setObjectName(QStringLiteral("resultLbl"));
        layout->addWidget(m_result);
        m_busy = new QProgressBar(this);
        // A range of 0 to 0 makes the bar a busy indicator, as the length of the check is not
        // known.
        m_busy->setRange(0, 0);
        m_busy->setAccessibleName(QStringLiteral("Checking for updates"));
        layout->addWidget(m_busy);
        layout->addStretch();
    }

    void initializePage() override
    {
        TWebUpdate *update = updateWizard()->webUpdate();
        m_done = false;
        m_current->setText(update->CurrentVersion);
        m_new->clear();
        m_heading->clear();
        m_result->clear();
        m_busy->show();
        // The page can be entered again after Back, and a second connection would run onChecked()
        // twice for one result.
        QObject::disconnect(update, &TWebUpdate::checkFinished, this, nullptr);
        QObject::connect(update, &TWebUpdate::checkFinished, this, [this] { onChecked(); });
        // Must come last: the page has been reset and is listening before any result can arrive.
        update->StartCheck();
    }

    void cleanupPage() override
    {
        // Called on Back: a check that ends later no longer changes a page the user has left.
        QObject::disconnect(updateWizard()->webUpdate(), &TWebUpdate::checkFinished, this, nullptr);
    }

    // Always complete: Exit stays usable while the check runs, and Next appears only once nextId()
    // names a page, that is when an update was found.
    bool isComplete() const override { return true; }
    int nextId() const override
    {
        // With -1 the wizard has no next page, so this one counts as the end.
        if (!m_done || !offersUpdate())
            return -1;
        const UpdateInfo &info = updateWizard()->webUpdate()->info();
        // Pages with nothing to show are skipped. With no news but a licence the licence page
        // follows; with neither, the component list comes straight away.
        if (!info.whatsNew.isEmpty())
            return TWebUpdateWizard::WhatsNewPage;
        return info.license.isEmpty() ? TWebUpdateWizard::ComponentsPage : TWebUpdateWizard::LicensePage;
    }

private:
    bool offersUpdate() const
    {
        return updateWizard()->webUpdate()->checkStatus() == Status::NewVersion;
    }

    void onChecked()
    {
        QObject::disconnect(updateWizard()->webUpdate(), &TWebUpdate::checkFinished, this, nullptr);
        TWebUpdate *update = updateWizard()->webUpdate();
        m_done = true;
        m_busy->hide();
        m_new->setText(update->info().version);
        const QString detail = update->checkMessage();
        auto show = [&](const QString &heading, const QString &text) {
            m_heading->setText(heading);
            // The general text comes first and the detail from the check below it; if one of them
            // is empty, the other stands alone without a blank line.
            m_result->setText(detail.isEmpty() ? text : text.isEmpty() ? detail : text + u'\n' + detail);
        };
        switch (update->checkStatus()) {
        case Status::NewVersion: show(m_t.newVersionFound, m_t.newVersionAvailable); break;
        case Status::UpToDate: show(QString(), m_t.noNewVersion); break;
        case Status::Older: show(QString(), m_t.noNewVersion); break;
        case Status::NoFiles: show(QString(), m_t.noFiles); break;
        case Status::NotFound: show(QString(), m_t.noUpdateOnServer); break;
        case Status::NoConnection: show(QString(), m_t.cannotConnect); break;
        // No prepared text is passed for these two, so the reason given by TWebUpdate is all that
        // appears.
        case Status::Refused:
        case Status::Expired: show(QString(), QString()); break;
        }
        // Makes the wizard ask nextId() again: Next when there is an update, Exit otherwise.
        setFinalPage(!offersUpdate());
        emit completeChanged();
    }

    // A reference to the texts held by the wizard, not a copy, so a page must not be built from a
    // temporary WizardTexts.
    const WizardTexts &m_t;
    QLabel *m_current, *m_new, *m_heading, *m_result;
    QProgressBar *m_busy;
    bool m_done = false;
};

// A read-only text with "View in Notepad" on its context menu.
class TextPage : public UpdatePage {
public:
    // Serves both for the news and as the base of the licence page; isLicense selects the text
    // shown and the page that follows.
    TextPage(const QString &title, const QString &menuText, const QString &fileName, bool isLicense)
        : m_fileName(fileName), m_isLicense(isLicense)
    {
        setTitle(title);
        auto *layout = new QVBoxLayout(this);
        m_text = new QPlainTextEdit(this);
        m_text->setReadOnly(true);
        m_text->setAccessibleName(title);
        m_text->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto *view = new QAction(menuText, m_text);
        view->setObjectName(QStringLiteral("viewInEditorAct"));
        m_text->addAction(view);
        // The text is read when the action is triggered, so the editor gets what initializePage()
        // put there last.
        QObject::connect(view, &QAction::triggered, this,
                         [this] { updateWizard()->viewInEditor(m_text->toPlainText(), m_fileName); });
        layout->addWidget(m_text);
    }

    void initializePage() override
    {
        const UpdateInfo &info = updateWizard()->webUpdate()->info();
        m_text->setPlainText(m_isLicense ? info.license : info.whatsNew);
    }

    int nextId() const override
    {
        const UpdateInfo &info = updateWizard()->webUpdate()->info();
        // The licence page always leads to the component list. The news page goes there only if
        // there is no licence, so a licence cannot be skipped on the way.
        return m_isLicense || info.license.isEmpty() ? TWebUpdateWizard::ComponentsPage
                                                     : TWebUpdateWizard::LicensePage;
    }

protected:
    QPlainTextEdit *m_text;
    QString m_fileName;
    bool m_isLicense;
};

// Adds the choice to accept or refuse under the text. Next stays disabled until the licence is
// accepted, because isComplete() follows m_accept.
class LicensePage : public TextPage {
public:
    explicit LicensePage(const WizardTexts &t) : TextPage(t.license, t.licenseMenu, QStringLiteral("License.txt"), true)
    {
        m_accept = new QRadioButton(t.accept, this);
        m_refuse = new QRadioButton(t.notAccept, this);
        m_refuse->setChecked(true);
        layout()->addWidget(m_accept);
        layout()->addWidget(m_refuse);
        // Radio buttons with the same parent exclude each other, so m_accept toggles on either
        // choice and one connection is enough.
        QObject::connect(m_accept, &QRadioButton::toggled, this, &QWizardPage::completeChanged);
    }
    void initializePage() override
    {
        TextPage::initializePage();
        // Sets the choice back on each entry, so after Back and Next the licence must be accepted
        // again. Checking m_refuse also unchecks m_accept.
        m_refuse->setChecked(true);
    }
    bool isComplete() const override { return m_accept->isChecked(); }

private:
    QRadioButton *m_accept, *m_refuse;
};

// Lists the files of the update with a tick each. Row i stands for info().files[i], and selected()
// returns rows as file indexes, so the list must not be sorted or filtered.
class ComponentsPage : public UpdatePage {
public:
    explicit ComponentsPage(const WizardTexts &t)
    {
        setTitle(t.components);
        auto *layout = new QVBoxLayout(this);
        m_list = new QListWidget(this);
        m_list->setAccessibleName(t.components);
        layout->addWidget(m_list);
        // A commit page cannot be returned to with Back, which suits a step whose next page starts
        // downloading at once. It shows the Commit button in place of Next, hence the text set for
        // that button.
        setCommitPage(true);
        setButtonText(QWizard::CommitButton, t.getUpdateButton);
        QObject::connect(m_list, &QListWidget::itemChanged, this, &QWizardPage::completeChanged);
    }

    void initializePage() override
    {
        m_list->clear();
        const UpdateInfo &info = updateWizard()->webUpdate()->info();
        for (const UpdateFile &f : info.files) {
            // Passing m_list to the constructor appends the item, which keeps the rows in the
            // order of the files.
            auto *item = new QListWidgetItem(
                f.description.isEmpty() ? f.name : QStringLiteral("%1 (%2)").arg(f.description, f.name), m_list);
            item->setCheckState(Qt::Checked);
            // A required file stays ticked but loses the flags that would let the user untick it,
            // so selected() still includes it.
            if (!f.optional)
                item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        }
    }

    // With no tick left the commit button is disabled, so the download page is not reached with an
    // empty selection.
    bool isComplete() const override { return !selected().isEmpty(); }

    // With three files and the middle one unticked, the result is 0 and 2.
    QList<int> selected() const
    {
        QList<int> rows;
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i)->checkState() == Qt::Checked)
                rows.append(i);
        }
        return rows;
    }

private:
    QListWidget *m_list;
};

// Starts the download on entry and installs as soon as it has succeeded. It needs the very
// ComponentsPage shown in the wizard, since it asks that object for the selection.
class DownloadPage : public UpdatePage {
public:
    DownloadPage(const WizardTexts &t, ComponentsPage *components) : m_t(t), m_components(components)
    {
        setTitle(t.downloading);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(t.fileProgress, this));
        m_file = new QProgressBar(this);
        m_file->setAccessibleName(t.fileProgress);
        layout->addWidget(m_file);
        layout->addWidget(new QLabel(t.totalProgress, this));
        m_total = new QProgressBar(this);
        m_total->setAccessibleName(t.totalProgress);
        layout->addWidget(m_total);
        m_status = wrappingLabel(this);
        m_status->setObjectName(QStringLiteral("downloadStatusLbl"));
        layout->addWidget(m_status);
        layout->addStretch();
    }

    void initializePage() override
    {
        TWebUpdate *update = updateWizard()->webUpdate();
        m_ok = false;
        m_status->clear();
        m_file->setValue(0);
        m_total->setValue(0);
        wizard()->setButtonText(QWizard::CancelButton, m_t.cancelButton);
        // Multiplies before dividing, as a / b alone would be 0 until the end: 50 of 200 gives 25,
        // and 199 of 200 is cut to 99. A total of 0 counts as finished and avoids a division by
        // zero.
        auto percent = [](qint64 a, qint64 b) { return b > 0 ? int(a * 100 / b) : 100; };
        QObject::connect(update, &TWebUpdate::fileProgress, this,
                         [this, percent](qint64 a, qint64 b) { m_file->setValue(percent(a, b)); });
        QObject::connect(update, &TWebUpdate::totalProgress, this,
                         [this, percent](qint64 a, qint64 b) { m_total->setValue(percent(a, b)); });
        // All three signals are connected before StartDownload, so no progress made inside that
        // call is lost.
        QObject::connect(update, &TWebUpdate::downloadFinished, this, [this] { onFinished(); });
        update->StartDownload(m_components->selected());
    }

    // Becomes true only after Install has returned without an exception; until then Next stays
    // disabled.
    bool isComplete() const override { return m_ok; }

private:
    void onFinished()
    {
        TWebUpdate *update = updateWizard()->webUpdate();
        // Drops all three connections at once, so nothing from TWebUpdate changes the page after
        // its result is shown.
        QObject::disconnect(update, nullptr, this, nullptr);
        wizard()->setButtonText(QWizard::CancelButton, m_t.exitButton);
        if (!update->downloadOk()) {
            m_status->setText(m_t.downloadFailed + u'\n' + update->downloadMessage());
            // m_ok stays false here and after a failed Install, so the user can read the reason
            // and then only leave.
            return;
        }
        try {
            update->Install();
        } catch (const KindError &e) {
            m_status->setText(m_t.downloadFailed + u'\n' + e.text());
            return;
        }
        m_ok = true;
        // Set explicitly because the last progress signal need not have brought the bars to the
        // end.
        m_file->setValue(100);
        m_total->setValue(100);
        emit completeChanged();
        // Moves on without a click, as there is nothing left to decide here.
        wizard()->next();
    }

    const WizardTexts &m_t;
    ComponentsPage *m_components;
    QProgressBar *m_file, *m_total;
    QLabel *m_status;
    bool m_ok = false;
};

// Confirms the update and offers the restart. The page stays open if the restart fails, and
// onCustomButton() then reports the reason through setStatus().
class DonePage : public UpdatePage {
public:
    explicit DonePage(const WizardTexts &t) : m_t(t)
    {
        auto *layout = new QVBoxLayout(this);
        auto *done = wrappingLabel(this);
        done->setText(t.done);
        layout->addWidget(done);
        auto *info = wrappingLabel(this);
        info->setText(t.restartInfo);
        layout->addWidget(info);
        m_status = wrappingLabel(this);
        m_status->setObjectName(QStringLiteral("restartStatusLbl"));
        layout->addWidget(m_status);
        layout->addStretch();
        setFinalPage(true);
    }
    void initializePage() override
    {
        wizard()->setOption(QWizard::HaveCustomButton1, true);
    }
    void setStatus(const QString &text) { m_status->setText(text); }

private:
    const WizardTexts &m_t;
    QLabel *m_status;
};

} // namespace

TWebUpdateWizard::TWebUpdateWizard(TWebUpdate *update, QWidget *parent, const WizardTexts &texts)
    : QWizard(parent), m_update(update), m_texts(texts)
{
    setWindowTitle(QStringLiteral("Pelorin Update "));
    setFont(QFont(QStringLiteral("Verdana"), 9));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoCancelButtonOnLastPage, true);
    setButtonText(QWizard::NextButton, m_texts.nextButton);
    setButtonText(QWizard::FinishButton, m_texts.exitButton);
    setButtonText(QWizard::CancelButton, m_texts.exitButton);
    setButtonText(QWizard::CustomButton1, m_texts.restartButton);
    // The button texts set here are defaults; a page's own setButtonText() takes precedence over
    // them.
    setButtonText(QWizard::BackButton, QStringLiteral("< Back"));

    auto *picture = new QLabel;
    picture->setPixmap(sidePicture());
    picture->setContentsMargins(3, 8, 0, 0);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setAccessibleName(QStringLiteral("Pelorin Update picture"));
    setSideWidget(picture);

    // The word "class" is needed because inside the wizard the page ids have the same names as the
    // page classes and hide them. TextPage has no id of its own name, so it does without.
    auto *components = new class ComponentsPage(m_texts);
    // Pages that do not override nextId() lead to the next higher registered id. The order of the
    // ids therefore matters: VersionPage must follow WelcomePage, and ComponentsPage, DownloadPage
    // and DonePage must follow one another.
    setPage(WelcomePage, new class WelcomePage(m_texts));
    setPage(VersionPage, new class VersionPage(m_texts));
    setPage(WhatsNewPage, new TextPage(m_texts.whatsNew, m_texts.whatsNewMenu, QStringLiteral("WhatsNew.txt"), false));
    setPage(LicensePage, new class LicensePage(m_texts));
    setPage(ComponentsPage, components);
    setPage(DownloadPage, new class DownloadPage(m_texts, components));
    setPage(DonePage, new class DonePage(m_texts));
    setStartId(WelcomePage);
    connect(this, &QWizard::customButtonClicked, this, &TWebUpdateWizard::onCustomButton);
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        // Shows the restart button on the last page and nowhere else.
        setOption(QWizard::HaveCustomButton1, id == DonePage);
        // This signal comes after initializePage(), so without the exception it would overwrite
        // the Cancel text that the download page has just set.
        if (id != DownloadPage)
            setButtonText(QWizard::CancelButton, m_texts.exitButton);
    });
}

TWebUpdateWizard::~TWebUpdateWizard()
{
    // Removes the folder together with the texts written for the editor; deleting a null pointer
    // does nothing if none was made.
    delete m_viewDir;
}

// Runs the wizard modally with currentFolder as the current directory. TWebUpdate resolves a
// relative ProgramFolder against that directory on each call, so the log, the download folder and
// the installed files all depend on it during exec().
int TWebUpdateWizard::Execute(const QString &currentFolder)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(currentFolder);
    const int result = exec();
    // The current directory belongs to the whole process, so it is put back for the rest of the
    // program.
    QDir::setCurrent(previous);
    return result;
}

void TWebUpdateWizard::viewInEditor(const QString &text, const QString &fileName)
{
    // Made on first use and then kept, so the file lasts as long as the wizard and the editor can
    // read it after this method returns. Viewing the same text again overwrites the file.
    if (!m_viewDir)
        m_viewDir = new QTemporaryDir;
    if (!m_viewDir->isValid())
        return;
    const QString path = m_viewDir->filePath(fileName);
    QFile file(path);
    // Text mode writes the line ends of the platform, which matters for an editor on Windows.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    file.write(text.toUtf8());
    // Closed before the editor starts, so that the whole text is on disk when it is read.
    file.close();
#ifdef Q_OS_WIN
    ui::desktop().shellOpen(this, QStringLiteral("Notepad.exe"), {QDir::toNativeSeparators(path)});
#else
    // Elsewhere the desktop's own text editor, through the file's registered application.
    ui::desktop().shellOpen(this, path);
#endif
}

void TWebUpdateWizard::reject()
{
    // The Cancel button, Escape and closing the window all come through here. If no download is
    // running the call does nothing, so no test is needed.
    m_update->CancelDownload();
    QWizard::reject();
}

void TWebUpdateWizard::onCustomButton(int which)
{
    // The signal is shared by all the custom buttons of a wizard.
    if (which != QWizard::CustomButton1)
        return;
    // The program starts in its own folder and not in the current directory that Execute() has
    // set: "/opt/app/prog" starts in "/opt/app".
    if (!QProcess::startDetached(RestartProgram, RestartArguments, QFileInfo(RestartProgram).absolutePath())) {
        static_cast<class DonePage *>(page(DonePage))
            ->setStatus(QStringLiteral("%1 could not be started.").arg(QDir::toNativeSeparators(RestartProgram)));
        return;
    }
    m_update->Log(QStringLiteral("Restarted %1").arg(RestartProgram));
    // Set before accept(), which ends exec(), so the flag is already right when Execute() returns
    // to its caller.
    m_restarted = true;
    accept();
}

} // namespace webupdate
