/*
 * Builds the description window and turns toolbar, ruler and dialog events into operations on one
 * text editor. A text tool reads the editor's raw text, passes it through a pure function from
 * texttools and puts the whole result back. Two helpers guard changes to the record:
 * CheckEditState only starts an edit on its first call, while StartEditing starts it and lets the
 * caller go on at once. UserSS and UserSL carry the user's last selection from the mouse and key
 * handlers to the search. The OK, Cancel, Exit and close-box routes all pass through CancelEdit,
 * so the record's edit is dropped.
 */
#include "trichtextdbed.h"

#include "desktop.h"
#include "programtexts.h"
#include "tautolivespell.h"
#include "texttools.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by all windows of the process; empty means the default folders apply. The constructor
// reads it when it makes the spell checker, so a folder set later does not change the paths
// already handed to that checker.
QString g_dictionariesFolder;

constexpr int kClientWidth = 722;
constexpr int kClientHeight = 362;
constexpr int kButtonPanelHeight = 34;
constexpr int kExpandedMargin = 40;   // screen height less this when expanded
constexpr int kExpandedTop = 5;
// Height including the window frame, unlike kClientHeight, which sizes the client area when the
// window is built. Releasing the expand button therefore does not bring back the opening height
// exactly.
constexpr int kRestoredHeight = 400;

// Indents in points, kept on the paragraph so that the ruler reads back what it set.
constexpr int kFirstIndentProperty = QTextFormat::UserProperty + 1;
constexpr int kLeftIndentProperty = QTextFormat::UserProperty + 2;
constexpr int kRightIndentProperty = QTextFormat::UserProperty + 3;

// Points to pixels and back, cut towards zero as the ruler's formulas want.
int PointsToPixels(int points) { return points * 4 / 3; }
// Not an exact inverse of PointsToPixels: 10 points give 13 pixels, and 13 pixels give back 9
// points. That loss is why the indents are also kept in points on the paragraph.
int PixelsToPoints(int pixels) { return pixels * 3 / 4; }

// A small picture for a toolbar button, drawn from a symbol of the default font.
QIcon GlyphIcon(const QString &glyph)
{
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = QApplication::font();
    // A label of several characters gets a smaller, bold font so that it fits the 22-pixel
    // picture; a single symbol gets the larger size.
    f.setPixelSize(glyph.size() > 1 ? 11 : 16);
    f.setBold(glyph.size() > 1);
    p.setFont(f);
    p.setPen(QApplication::palette().color(QPalette::ButtonText));
    // Two pictures the default fonts lack: sheets for Copy, a clipboard for Paste.
    if (glyph == u"copy") {
        p.drawRect(4, 3, 9, 11);
        // The front sheet is filled before its outline is drawn, so it hides the part of the back
        // sheet that it overlaps. Filling last would wipe out its own outline.
        p.fillRect(8, 7, 10, 12, QApplication::palette().color(QPalette::Base));
        p.drawRect(8, 7, 9, 11);
    } else if (glyph == u"paste") {
        p.drawRect(4, 4, 14, 15);
        p.fillRect(8, 2, 6, 4, QApplication::palette().color(QPalette::ButtonText));
        p.drawLine(7, 10, 15, 10);
        p.drawLine(7, 14, 15, 14);
    } else {
        p.drawText(pm.rect(), Qt::AlignCenter, glyph);
    }
    return QIcon(pm);
}

} // namespace

// The order of construction matters. BuildToolBar calls UpdateClipboardCommands, which reads
// Editor, so the editor must exist first. The signals are connected after the toolbar is built
// because their handlers enable and disable its actions. FormCreate comes last, as it needs both
// the ruler and the editor.
TRichTextDBEd::TRichTextDBEd(QWidget *owner, bool *editorIsActive)
    : QDialog(owner), m_editorIsActive(editorIsActive)
{
    setWindowTitle(QStringLiteral("Product Description (changes will not be saved)"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setAccessibleName(QStringLiteral("Commands"));
    ToolBar1->setIconSize(QSize(22, 22));
    layout->addWidget(ToolBar1);

    Ruler = new TRuler(this);
    Ruler->hide();
    layout->addWidget(Ruler);

    Editor = new TDBRichEdit(this);
    Editor->setAccessibleName(QStringLiteral("Description"));
    layout->addWidget(Editor, 1);

    EditorBtmPnl = new QFrame(this);
    EditorBtmPnl->setFixedHeight(kButtonPanelHeight);
    auto *bottom = new QHBoxLayout(EditorBtmPnl);
    bottom->setContentsMargins(6, 4, 6, 4);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), EditorBtmPnl);
    OKBtn = new QPushButton(QStringLiteral("OK"), EditorBtmPnl);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one and close the window.
    for (QPushButton *b : {CancelBtn, OKBtn})
        b->setAutoDefault(false);
    bottom->addWidget(CancelBtn);
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    layout->addWidget(EditorBtmPnl);

    // This window is modal and blocks input to unrelated windows. As its child, the modeless
    // dialog stays usable while the viewer is open.
    ReplaceDialog1 = new TReplaceDialog(this);

    auto checker = std::make_shared<spell::TSpellChecker>(DictionariesFolder(), spell::CurrentUserName(),
                                                          UserDictionariesFolder());
    AddictAutoLiveSpell1 = new spell::TAutoLiveSpell(Editor, checker);

    BuildToolBar();

    connect(OKBtn, &QPushButton::clicked, this, &TRichTextDBEd::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TRichTextDBEd::CancelBtnClick);
    connect(Editor, &TDBRichEdit::MouseDown, this, &TRichTextDBEd::EditorMouseDown);
    connect(Editor, &TDBRichEdit::MouseUp, this, &TRichTextDBEd::EditorMouseUp);
    connect(Editor, &TDBRichEdit::KeyUp, this, &TRichTextDBEd::EditorKeyUp);
    connect(Editor, &QTextEdit::textChanged, this, &TRichTextDBEd::RichEditChange);
    connect(Editor->document(), &QTextDocument::undoAvailable, this, &TRichTextDBEd::RichEditChange);
    connect(Editor, &QTextEdit::copyAvailable, this, &TRichTextDBEd::UpdateClipboardCommands);
    connect(Editor, &QTextEdit::selectionChanged, this, &TRichTextDBEd::UpdateClipboardCommands);
    // The clipboard can change while the editor does not, for instance when another program copies
    // text, so the Paste command has to follow this signal as well.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &TRichTextDBEd::UpdateClipboardCommands);
    for (TRulerMarker *m : {Ruler->FirstInd, Ruler->LeftInd, Ruler->RightInd}) {
        connect(m, &TRulerMarker::MouseDown, this, &TRichTextDBEd::RulerItemMouseDown);
        connect(m, &TRulerMarker::MouseMove, this, &TRichTextDBEd::RulerItemMouseMove);
    }
    connect(Ruler->FirstInd, &TRulerMarker::MouseUp, this, &TRichTextDBEd::FirstIndMouseUp);
    connect(Ruler->LeftInd, &TRulerMarker::MouseUp, this, &TRichTextDBEd::LeftIndMouseUp);
    connect(Ruler->RightInd, &TRulerMarker::MouseUp, this, &TRichTextDBEd::RightIndMouseUp);
    connect(Ruler, &TRuler::Resized, this, &TRichTextDBEd::RulerResize);
    connect(ReplaceDialog1, &TReplaceDialog::Find, this, &TRichTextDBEd::ReplaceDialog1Find);
    connect(ReplaceDialog1, &TReplaceDialog::Replace, this, &TRichTextDBEd::ReplaceDialog1Replace);

    // The size is set before the move because rect().center() is half the current size; the other
    // way round, the window would be centred for its old size.
    resize(kClientWidth, kClientHeight);
    const QList<ui::Monitor> monitors = ui::desktop().monitors();
    if (!monitors.isEmpty())
        move(monitors.first().geometry.center() - rect().center());
    FormCreate();
}

TRichTextDBEd::~TRichTextDBEd() = default;

void TRichTextDBEd::SetDictionariesFolder(const QString &folder)
{
    g_dictionariesFolder = folder;
}

QString TRichTextDBEd::DictionariesFolder()
{
    if (!g_dictionariesFolder.isEmpty())
        return g_dictionariesFolder;
    const QString app = AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1Char('/') : AppFolder;
    return QDir(app).filePath(QStringLiteral("Dictionaries"));
}

// Falls back to DictionariesFolder in three cases: a folder was set explicitly, there is no data
// folder, or the data folder is the program's own. Only otherwise is a separate folder made under
// the data folder.
QString TRichTextDBEd::UserDictionariesFolder()
{
    if (!g_dictionariesFolder.isEmpty() || DataFolder.isEmpty() || DataFolder == AppFolder)
        return DictionariesFolder();
    const QString folder = QDir(DataFolder).filePath(QStringLiteral("Dictionaries"));
    QDir().mkpath(folder); // a folder that cannot be made shows up as a settings file that cannot be saved
    return folder;
}

// On Windows this is a bare program name for the system to resolve. Elsewhere the names are tried
// in the order listed and the first one found on the search path is returned with its full path.
// An empty result means none was found, and NotepadAction1Execute then starts nothing.
QString TRichTextDBEd::PlainTextEditorProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Notepad.exe");
#else
    for (const char *name : {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "xed", "pluma",
                             "featherpad", "leafpad", "geany"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
#endif
}

// Gives nullptr for an action that is not on the toolbar, or whose widget is not a tool button.
// BuildToolBar uses the result unchecked, so there it must be called after addAction, which
// creates the button.
QToolButton *TRichTextDBEd::Button(QAction *action) const
{
    return qobject_cast<QToolButton *>(ToolBar1->widgetForAction(action));
}

void TRichTextDBEd::BuildToolBar()
{
    auto add = [this](const QString &glyph, const QString &tip, void (TRichTextDBEd::*handler)(),
                      const QKeySequence &shortcut = {}) {
        QAction *a = ToolBar1->addAction(GlyphIcon(glyph), tip);
        a->setToolTip(tip);
        a->setShortcut(shortcut);
        connect(a, &QAction::triggered, this, handler);
        Button(a)->setAccessibleName(tip);
        return a;
    };
    FileExit1 = add(QStringLiteral("\u2715"), QStringLiteral("Exit"), &TRichTextDBEd::FileExit);
    EditUndo1 = add(QStringLiteral("\u21B6"), QStringLiteral("Undo"), &TRichTextDBEd::EditUndo, QKeySequence(Qt::CTRL | Qt::Key_Z));
    EditCut1 = add(QStringLiteral("\u2702"), QStringLiteral("Cut"), &TRichTextDBEd::EditCut, QKeySequence(Qt::CTRL | Qt::Key_X));
    ToolBar1->addSeparator();
    EditCopy1 = add(QStringLiteral("copy"), QStringLiteral("Copy"), &TRichTextDBEd::EditCopy, QKeySequence(Qt::CTRL | Qt::Key_C));
    EditPaste1 = add(QStringLiteral("paste"), QStringLiteral("Paste"), &TRichTextDBEd::EditPaste, QKeySequence(Qt::CTRL | Qt::Key_V));
    EditClear = add(QStringLiteral("\u2205"), QStringLiteral("Clear text"), &TRichTextDBEd::EditClearExecute);
    auto *gap = new QWidget(ToolBar1);
    gap->setFixedWidth(8);
    ToolBar1->addWidget(gap);
    SpellSetupAct = add(QStringLiteral("ab\u2713"), QStringLiteral("Setup spell checker"), &TRichTextDBEd::ToolButton3Click);
    NotepadAction1 = add(QStringLiteral("\u270E"), QStringLiteral("Run Notepad"), &TRichTextDBEd::NotepadAction1Execute);
    DashIndentAct = add(QStringLiteral("-\u2192"), QStringLiteral("Dash Indent lines 2+"), &TRichTextDBEd::DashIndentActExecute);
    DashUnIndentAct = add(QStringLiteral("\u2190-"), QStringLiteral("Un-Indent"), &TRichTextDBEd::DashUnIndentActExecute);
    IndentAct = add(QStringLiteral("\u21E5"), QStringLiteral("Indent lines 2+"), &TRichTextDBEd::IndentActExecute);
    UnIndentAct = add(QStringLiteral("\u21E4"), QStringLiteral("Un-Indent"), &TRichTextDBEd::UnIndentActExecute);
    BarsToLinesAct = add(QStringLiteral("|\u21B5"), QStringLiteral("Convert Bars to CrLf"), &TRichTextDBEd::ToolButton10Click);
    CommasToLinesAct = add(QStringLiteral(",\u21B5"), QStringLiteral("Convert Commas to CrLf"), &TRichTextDBEd::ToolButton11Click);
    DashesToLinesAct = add(QStringLiteral("-\u21B5"), QStringLiteral("Convert Dashes to CrLf"), &TRichTextDBEd::ToolButton18Click);
    RemoveBlankLinesAct = add(QStringLiteral("\u2261"), QStringLiteral("Remove blank lines"), &TRichTextDBEd::ToolButton12Click);
    TrimLinesAct = add(QStringLiteral("\u21E5\u21E4"), QStringLiteral("Trim leading and trailing spaces"), &TRichTextDBEd::ToolButton2Click);
    ProperCaseAct = add(QStringLiteral("Aa"), QStringLiteral("Convert selected text to Proper"), &TRichTextDBEd::ToolButton17Click);
    ReplaceTextAct = add(QStringLiteral("\u21C4"), QStringLiteral("Replace text"), &TRichTextDBEd::ToolButton16Click);
    RulerAct = add(QStringLiteral("\u2534\u2534"), QStringLiteral("Hide/Show Ruler"), &TRichTextDBEd::RulerActExecute);

    // Made without the helper because its handler takes the checked state: toggled passes true
    // when the button goes down and false when it comes up. Its text is empty, so the accessible
    // name is given separately.
    ExpandWindowAct = ToolBar1->addAction(GlyphIcon(QStringLiteral("\u2195")), QString());
    ExpandWindowAct->setCheckable(true);
    ExpandWindowAct->setToolTip(QString());
    connect(ExpandWindowAct, &QAction::toggled, this, &TRichTextDBEd::ExpandWindowClick);
    Button(ExpandWindowAct)->setAccessibleName(QStringLiteral("Expand window"));

    EditUndo1->setEnabled(false);
    UpdateClipboardCommands();
}

// ---- Opening and closing ---------------------------------------------------------------------

void TRichTextDBEd::FormCreate()
{
    QString caption;
    for (int i = 0; i < 100; ++i)
        caption += QStringLiteral("\t|");
    Ruler->Caption = caption;
    // As long as the editor has no data source, CheckEditState returns false and the ruler markers
    // stay where they are.
    SelectionChange();
    Editor->viewport()->update();
}

void TRichTextDBEd::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. The flag, the animation and the caret are meant only for a show requested by the
    // program; without this test, restoring the window would move the caret back to the start.
    if (event->spontaneous())
        return;
    if (m_editorIsActive)
        *m_editorIsActive = true;
    // An empty rectangle at the pointer is the starting point of the opening animation. It is kept
    // in MsRect so that hideEvent can shrink the window back to the same spot.
    MsRect = QRect(ui::desktop().pointerPos(), QSize(0, 0));
    if (!isMinimized())
        ui::desktop().zoomWindow(MsRect, frameGeometry());
    ui::processMessages();
    RichEditChange();
    Editor->moveCursor(QTextCursor::Start);
    Editor->setFocus();
}

void TRichTextDBEd::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return;
    if (m_editorIsActive)
        *m_editorIsActive = false;
    if (!isMinimized())
        ui::desktop().zoomWindow(frameGeometry(), MsRect);
}

// Can be called repeatedly: it does nothing without a data set or when the record is in neither
// edit nor insert state. Closing relies on this, since one press of OK comes through here from the
// click handler, closeEvent and done.
void TRichTextDBEd::CancelEdit()
{
    TADOQuery *q = Editor->DataSet();
    if (q && (q->State() == dsEdit || q->State() == dsInsert))
        q->Cancel();
}

void TRichTextDBEd::closeEvent(QCloseEvent *event)
{
    CancelEdit();
    QDialog::closeEvent(event);
}

// QDialog::closeEvent rejects a visible dialog, and reject calls this method, so the close box
// arrives here as well as Escape.
void TRichTextDBEd::done(int result)
{
    // Escape and every other way out of the dialog end the same way as the close box.
    CancelEdit();
    ReplaceDialog1->close();
    QDialog::done(result);
}

// Drops the edit exactly as Cancel does. Because it leaves through close() and not accept(), the
// dialog's result is Rejected for OK too, so a caller cannot tell the two buttons apart by it.
void TRichTextDBEd::OKBtnClick()
{
    CancelEdit();
    ui::processMessages();
    close();
}

void TRichTextDBEd::CancelBtnClick()
{
    CancelEdit();
    ui::processMessages();
    close();
}

void TRichTextDBEd::FileExit()
{
    close();
}

// ---- Edit state ------------------------------------------------------------------------------

bool TRichTextDBEd::CheckEditState()
{
    // FUpdating is set while SelectionChange moves the markers, so a nested call stops here. True
    // is returned only when the record was already being edited or inserted; callers must treat
    // false as "do nothing this time".
    if (FUpdating || Editor->isReadOnly() || !Editor->DataSource())
        return false;
    TADOQuery *q = Editor->DataSet();
    if (!q)
        return false;
    if (q->State() == dsEdit || q->State() == dsInsert)
        return true;
    // The first command that asks only starts the edit; a refusal is raised to the caller.
    q->Edit();
    return false;
}

// Lets the caller continue in the same press, unlike CheckEditState. Having no data set counts as
// permission, because there is no record to switch. A KindError from Edit becomes false and the
// tool stops silently; other exceptions pass through.
bool TRichTextDBEd::StartEditing()
{
    TADOQuery *q = Editor->DataSet();
    if (!q)
        return true;
    try {
        q->Edit();
        return true;
    } catch (const KindError &) {
        return false;
    }
}

void TRichTextDBEd::RichEditChange()
{
    EditUndo1->setEnabled(Editor->document()->isUndoAvailable());
}

void TRichTextDBEd::UpdateClipboardCommands()
{
    const bool selected = Editor->textCursor().hasSelection();
    EditCut1->setEnabled(selected);
    EditCopy1->setEnabled(selected);
    const QClipboard *clipboard = QGuiApplication::clipboard();
    // mimeData() may be null, so it is tested before use. Content without a text form, such as a
    // bare picture, leaves Paste disabled.
    EditPaste1->setEnabled(clipboard && clipboard->mimeData() && clipboard->mimeData()->hasText());
}

// ---- Editor events ---------------------------------------------------------------------------

void TRichTextDBEd::EditorMouseDown()
{
    // Goes through CheckEditState, so a click in a record that is only being browsed asks for an
    // edit. The markers are not moved by that click, only by a later one made while the record is
    // being edited.
    SelectionChange();
}

void TRichTextDBEd::EditorMouseUp()
{
    // Remembers the region for Find Next. Selections made by the program do not come through here,
    // so selecting a match does not by itself shrink the region being searched.
    UserSS = Editor->SelStart();
    UserSL = Editor->SelLength();
}

void TRichTextDBEd::EditorKeyUp()
{
    UserSS = Editor->SelStart();
    UserSL = Editor->SelLength();
}

// ---- Ruler -----------------------------------------------------------------------------------

TRichTextDBEd::Indents TRichTextDBEd::ParagraphIndents() const
{
    const QTextBlockFormat f = Editor->textCursor().blockFormat();
    Indents i;
    // Testing one property is enough, since SetParagraphIndents writes all three together.
    if (f.hasProperty(kFirstIndentProperty)) {
        i.first = f.intProperty(kFirstIndentProperty);
        i.left = f.intProperty(kLeftIndentProperty);
        i.right = f.intProperty(kRightIndentProperty);
    } else {
        // Without stored points the indents are derived from the layout. The first line starts at
        // margin plus text indent, the other lines at the margin. A margin of 40 and a text indent
        // of -20 pixels give first = 15 and left = 15 points.
        i.first = PixelsToPoints(int(f.leftMargin() + f.textIndent()));
        i.left = PixelsToPoints(int(-f.textIndent()));
        i.right = PixelsToPoints(int(f.rightMargin()));
    }
    return i;
}

// Other lines start at first + left, which becomes the left margin; the first line is pulled back
// by a negative text indent. With first and left both 15 points, the margin is 40 pixels and the
// text indent -20, so the first line starts at 20. Margins are held at zero or more, while the
// stored properties keep the values as given.
void TRichTextDBEd::SetParagraphIndents(const Indents &i)
{
    QTextBlockFormat f;
    f.setLeftMargin(std::max(0, PointsToPixels(i.first + i.left)));
    f.setTextIndent(PointsToPixels(-i.left));
    f.setRightMargin(std::max(0, PointsToPixels(i.right)));
    f.setProperty(kFirstIndentProperty, i.first);
    f.setProperty(kLeftIndentProperty, i.left);
    f.setProperty(kRightIndentProperty, i.right);
    QTextCursor c = Editor->textCursor();
    // The cursor is a copy, but merging through it changes the document for every paragraph the
    // selection touches. Merging leaves format properties not set in f as they were.
    c.mergeBlockFormat(f);
}

void TRichTextDBEd::SelectionChange()
{
    if (!CheckEditState())
        return;
    // The guard clears the flag on every way out, including an exception. If it stayed set,
    // CheckEditState would refuse from then on.
    FUpdating = true;
    const auto done = qScopeGuard([this] { FUpdating = false; });
    const Indents i = ParagraphIndents();
    // The mouse-up handlers undo these offsets. With FDragOfs at 4, a first indent of 15 points
    // puts the marker at 20 + 2 = 22, and FirstIndMouseUp reads 22 + 4 - 6 = 20 pixels, again 15
    // points. Change the constants in both places together.
    Ruler->FirstInd->move(PointsToPixels(i.first) + 2, Ruler->FirstInd->y());
    Ruler->LeftInd->move(PointsToPixels(i.left + i.first) + 2, Ruler->LeftInd->y());
    Ruler->RightInd->move((Ruler->width() - 6) - PointsToPixels(i.right + 6), Ruler->RightInd->y());
}

// Centres the marker under the pointer; x counts from the marker's own left edge. A marker at 50,
// 10 wide and pressed at 8, moves to 50 + 8 - 5 = 53, so its middle is at 58, where the pointer
// is.
void TRichTextDBEd::RulerItemMouseDown(TRulerMarker *marker, int x)
{
    FDragOfs = marker->width() / 2;
    marker->move(marker->x() + x - FDragOfs, marker->y());
    FDragging = true;
}

void TRichTextDBEd::RulerItemMouseMove(TRulerMarker *marker, int x)
{
    if (FDragging)
        marker->move(marker->x() + x - FDragOfs, marker->y());
}

void TRichTextDBEd::FirstIndMouseUp()
{
    FDragging = false;
    Indents i = ParagraphIndents();
    i.first = PixelsToPoints(Ruler->FirstInd->x() + FDragOfs - 6);
    SetParagraphIndents(i);
    // The left indent is measured from the first-line indent, which has just changed, while the
    // left marker has stayed put. Recomputing it keeps the other lines in place: if that marker
    // stands for 30 points and first goes from 15 to 9, left goes from 15 to 21. The new first
    // indent must be stored before this call, which reads it back from the paragraph.
    LeftIndMouseUp();
}

void TRichTextDBEd::LeftIndMouseUp()
{
    FDragging = false;
    Indents i = ParagraphIndents();
    i.left = PixelsToPoints(Ruler->LeftInd->x() + FDragOfs - 6) - i.first;
    SetParagraphIndents(i);
    SelectionChange();
}

void TRichTextDBEd::RightIndMouseUp()
{
    FDragging = false;
    Indents i = ParagraphIndents();
    // Reverses the right marker's formula in SelectionChange. On a ruler 722 wide, a right indent
    // of 0 puts the marker at 716 - 8 = 708; with FDragOfs at 4 this reads 722 - 708 + 4 - 2 = 16
    // pixels, or 12 points, less 12 is 0.
    i.right = PixelsToPoints(Ruler->width() - Ruler->RightInd->x() + FDragOfs - 2) - 12;
    SetParagraphIndents(i);
    SelectionChange();
}

void TRichTextDBEd::RulerResize()
{
    QFrame *line = Ruler->RulerLine;
    // Leaves the same gap on the right as on the left: a line starting at 4 on a ruler 722 wide
    // becomes 714 long.
    line->resize(Ruler->width() - 2 * line->x(), line->height());
}

// ---- Clipboard and plain commands ------------------------------------------------------------

void TRichTextDBEd::EditUndo()
{
    Editor->undo();
}

void TRichTextDBEd::EditCut()
{
    Editor->cut();
}

void TRichTextDBEd::EditCopy()
{
    Editor->copy();
}

void TRichTextDBEd::EditPaste()
{
    Editor->paste();
}

void TRichTextDBEd::EditClearExecute()
{
    // In a record that is only being browsed, the first press just asks for the edit and shows no
    // question. The question appears on a press made once the record is being edited.
    if (!CheckEditState())
        return;
    if (ui::messageDlg(QStringLiteral("Clear all text\r\n\r\n.......... Is this OK?"), ui::Icon::Question,
                       ui::Button::Yes | ui::Button::No | ui::Button::Cancel)
        == ui::Result::Yes)
        Editor->ReplaceText(QString());
}

void TRichTextDBEd::ToolButton3Click()
{
    AddictAutoLiveSpell1->ShowConfigDialog(this);
}

void TRichTextDBEd::NotepadAction1Execute()
{
    // Whether it started or not, the user is not told.
    const QString program = PlainTextEditorProgram();
    if (!program.isEmpty())
        ui::desktop().shellOpen(parentWidget(), program);
}

void TRichTextDBEd::RulerActExecute()
{
    Ruler->setVisible(!Ruler->isVisible());
}

void TRichTextDBEd::ExpandWindowClick(bool down)
{
    const QList<ui::Monitor> monitors = ui::desktop().monitors();
    if (monitors.isEmpty())
        return;
    const int screenHeight = monitors.first().geometry.height();
    // The heights below include the window frame, but resize() takes the client area, so the
    // frame's share is subtracted. On a screen 1080 high with 30 of frame, expanding gives 1040
    // overall and a client height of 1010. This must stay above the local variable height, which
    // hides the method of that name.
    const int frameExtra = frameGeometry().height() - height();
    const int height = down ? screenHeight - kExpandedMargin : kRestoredHeight;
    const int top = down ? kExpandedTop : (screenHeight - kRestoredHeight) / 2;
    resize(width(), height - frameExtra);
    move(pos().x(), top);
}

// ---- Text tools ------------------------------------------------------------------------------

void TRichTextDBEd::PutResult(const texttools::TextResult &result)
{
    // The text goes in first because the selection's positions refer to the new text, not the old
    // one.
    Editor->ReplaceText(result.text);
    if (result.hasSelection)
        Editor->Select(result.selStart, result.selLength);
}

void TRichTextDBEd::RunLineTool(texttools::TextResult (*tool)(const QString &, int, int))
{
    FirstL = LastL = CSstart = CSend = 0;
    SelectionUsed = false;
    const QString text = Editor->RawText();
    CSstart = Editor->SelStart();
    CSend = CSstart + Editor->SelLength();
    SelectionUsed = CSend > CSstart;
    if (!texttools::LineToolApplies(text, CSstart, CSend - CSstart))
        return;
    FirstL = SelectionUsed ? std::max(1, int(text.left(CSstart).count(QLatin1Char('\n')))) : 1;
    LastL = SelectionUsed ? int(text.left(CSend).count(QLatin1Char('\n')))
                          : int(text.count(QLatin1Char('\n'))) - (text.endsWith(QLatin1Char('\n')) ? 1 : 0);
    // Asked only after LineToolApplies, so a press that would change nothing does not put the
    // record into editing.
    if (!StartEditing())
        return;
    PutResult(tool(text, CSstart, CSend - CSstart));
}

void TRichTextDBEd::RunTextTool(const std::function<QString(const QString &)> &tool)
{
    const QString text = Editor->RawText();
    // The empty test comes first, so that an empty description never starts an edit.
    if (text.isEmpty() || !StartEditing())
        return;
    Editor->ReplaceText(tool(text));
}

void TRichTextDBEd::DashIndentActExecute() { RunLineTool(&texttools::DashIndentLines); }
void TRichTextDBEd::DashUnIndentActExecute() { RunLineTool(&texttools::DashUnIndentLines); }
void TRichTextDBEd::IndentActExecute() { RunLineTool(&texttools::IndentLines); }
void TRichTextDBEd::UnIndentActExecute() { RunLineTool(&texttools::UnIndentLines); }

void TRichTextDBEd::ToolButton10Click()
{
    RunTextTool([](const QString &t) { return texttools::ConvertToLineBreaks(t, u'|'); });
}

void TRichTextDBEd::ToolButton11Click()
{
    RunTextTool([](const QString &t) { return texttools::ConvertToLineBreaks(t, u','); });
}

void TRichTextDBEd::ToolButton18Click()
{
    RunTextTool([](const QString &t) { return texttools::ConvertToLineBreaks(t, u'-'); });
}

void TRichTextDBEd::ToolButton12Click() { RunTextTool(&texttools::RemoveBlankLines); }
void TRichTextDBEd::ToolButton2Click() { RunTextTool(&texttools::TrimLines); }

void TRichTextDBEd::ToolButton17Click()
{
    const int start = Editor->SelStart(), length = Editor->SelLength();
    if (length == 0)
        return;
    UserSS = start;
    // Takes the raw text because start and length count positions in that form. The selection only
    // supplies the phrase; the replacement runs over the whole text.
    Editor->ReplaceText(texttools::ProperCaseSelection(Editor->RawText(), start, length));
}

// ---- Find and replace ------------------------------------------------------------------------

void TRichTextDBEd::ToolButton16Click()
{
    // Taken before the dialog opens, since each successful search moves the editor's selection,
    // and the region must remain the one the user had chosen.
    UserSS = Editor->SelStart();
    UserSL = Editor->SelLength();
    const bool opened = ReplaceDialog1->Execute();
    TADOQuery *q = Editor->DataSet();
    // A record that cannot be modified still gets the dialog, so its text can be searched; only
    // the switch to editing is left out.
    if (opened && q && q->CanModify())
        q->Edit();
}

void TRichTextDBEd::ReplaceDialog1Find()
{
    // Repeated presses advance because the search begins one position after the current
    // selection's start: with a match selected at 4, the next search starts at 5.
    const texttools::FindResult r = texttools::FindInRegion(Editor->RawText(), Editor->SelStart(), UserSS, UserSL,
                                                            ReplaceDialog1->FindText());
    // When region start and length are both 0, the result carries the text's length, so a text of
    // 50 units makes the region 0 to 50 for the following searches.
    UserSL = r.userSL;
    if (r.found) {
        Editor->setFocus();
        Editor->Select(r.selStart, r.selLength);
    } else {
        ui::messageDlg(r.message, ui::Icon::None, ui::Button::Ok);
    }
}

void TRichTextDBEd::ReplaceDialog1Replace(bool all)
{
    // Works on the editor's present selection, not on the remembered region. PutResult selects the
    // replaced stretch again if there was a selection, so a further Replace stays within it.
    PutResult(texttools::ReplaceFound(Editor->RawText(), Editor->SelStart(), Editor->SelLength(),
                                      ReplaceDialog1->FindText(), ReplaceDialog1->ReplaceText(),
                                      ReplaceDialog1->MatchCase() ? Qt::CaseSensitive : Qt::CaseInsensitive,
                                      all ? texttools::Occurrences::All : texttools::Occurrences::First));
    if (all)
        ReplaceDialog1->close();
}
