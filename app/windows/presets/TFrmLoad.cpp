/*
 * A frameless, always-on-top tool window for equalizer presets. An editable combo holds the preset
 * names, and the save, delete, import and export buttons forward to the main window. SetNames
 * refills the combo with filling_ set so a refill never loads a preset, while the user's own
 * changes go to SelectPreset. Import turns a GraphicEQ text file into slider positions for the
 * main window's current band layout; export writes that layout with the current positions. Closing
 * stores the combo's index, and each handler except Close runs through GuardedCall so its errors
 * reach the error dialog.
 */
#include "app/windows/presets/TFrmLoad.h"

#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QScreen>
#include <QSignalBlocker>

#include "app/controls/BitmapButton.h"
#include "app/model/GraphicEq.h"
#include "app/model/MainSettings.h"
#include "app/services/FileDialogService.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/main/TForm1.h"
#include "settings/AtomicFile.h"

namespace {
constexpr const char* GraphicEqFilter = "GraphicEQ Text (*.txt)|*.txt|All Files (*)|*";
}

TFrmLoad::TFrmLoad(TForm1& mainWindow, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), main_(mainWindow) {
    setObjectName("TFrmLoad");
    setWindowTitle("Save/Load Equalizer Presets");
    setAutoFillBackground(true);
    resize(330, 128);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    // The frame takes the 330×128 rectangle set just above as the window's border; later resizes
    // do not move it.
    frame->setGeometry(rect());

    Label1 = new QLabel("Load Equalizer Preset", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(12, 8, 300, 18);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setAccessibleName("Preset name");
    ComboBox1->setEditable(true);
    // With NoInsert, typed names never enter the list; only SetNames fills it.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setEditText("Eq Setup Flat");
    ComboBox1->setGeometry(12, 30, 208, 24);

    auto button = [this](const char* name, const QString& text, const QString& hint, QRect geometry) {
        auto* b = new BitmapButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        // The accessible name falls back to the text when there is no hint, as with the Close
        // button.
        b->setAccessibleName(hint.isEmpty() ? text : hint);
        b->setGeometry(geometry);
        return b;
    };
    btnSave = button("btnSave", "Save", "Save Preset", {224, 30, 48, 24});
    btnDelComb = button("btnDelComb", "Del", "Delete Preset", {276, 30, 44, 24});
    btnImport =
        button("btnImport", "Import...", "Import a GraphicEQ curve into the sliders", {12, 64, 96, 24});
    btnExport =
        button("btnExport", "Export...", "Export the sliders as a GraphicEQ curve", {112, 64, 96, 24});
    BntClose = button("BntClose", "&Close", QString(), {236, 94, 84, 26});

    connect(ComboBox1, &QComboBox::currentTextChanged, this, [this] {
        // SetNames' clear, addItem and setCurrentIndex all emit currentTextChanged, and filling_
        // keeps those from loading presets. Typed text also emits it on each keystroke, so
        // SelectPreset sees partial names, which only change the label.
        if (!filling_) GuardedCall([this] { ComboBox1Change(); });
    });
    connect(btnSave, &QAbstractButton::clicked, this, [this] { GuardedCall([this] { btnSaveClick(); }); });
    connect(btnDelComb, &QAbstractButton::clicked, this,
            [this] { GuardedCall([this] { btnDelCombClick(); }); });
    connect(btnImport, &QAbstractButton::clicked, this,
            [this] { GuardedCall([this] { btnImportClick(); }); });
    connect(btnExport, &QAbstractButton::clicked, this,
            [this] { GuardedCall([this] { btnExportClick(); }); });
    // Close is not guarded because FormClose guards its own write.
    connect(BntClose, &QAbstractButton::clicked, this, [this] { BntCloseClick(); });
}

void TFrmLoad::SetNames(const std::vector<std::string>& names, int selected) {
    filling_ = true;
    // The current text is saved so that an out-of-range selection, such as -1, restores it instead
    // of leaving the combo blank.
    const QString text = ComboBox1->currentText();
    ComboBox1->clear();
    for (const std::string& name : names)
        ComboBox1->addItem(QString::fromStdString(name));
    if (selected >= 0 && selected < ComboBox1->count())
        ComboBox1->setCurrentIndex(selected);
    else
        ComboBox1->setEditText(text);
    filling_ = false;
}

void TFrmLoad::ComboBox1Change() {
    main_.SelectPreset(ComboBox1->currentText().toStdString());
}

void TFrmLoad::btnSaveClick() {
    main_.SavePreset(ComboBox1->currentText().toStdString());
}

void TFrmLoad::btnDelCombClick() {
    const QString question = QString("Delete the Preset: \"%1\" !").arg(ComboBox1->currentText());
    if (ServiceRegistry::Messages().Show(question, QString(), MessageIcon::Information,
                                         DialogButton::Yes | DialogButton::No) != DialogButton::Yes)
        return;
    // The entry the question named: typing keeps the list's earlier selection, which may be
    // another preset.
    const QString name = ComboBox1->currentText();
    // For example, if the selection is "Rock" at index 2 and "Jazz" (index 5) is typed, index 5 is
    // used. A name that is not listed gives -1, which is passed on as it is.
    int index = ComboBox1->currentIndex();
    if (index < 0 || ComboBox1->itemText(index) != name) index = ComboBox1->findText(name, Qt::MatchExactly);
    main_.DeletePreset(index);
}

void TFrmLoad::BntCloseClick() {
    close();
}

void TFrmLoad::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TFrmLoad::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window is centred on its screen at each show; without a screen it keeps its position.
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void TFrmLoad::FormClose() {
    // Only the index is stored, not the name. A failed write is reported and the close still goes
    // on.
    GuardedCall([this] { WritePresetIndex(ComboBox1->currentIndex()); });
}

void TFrmLoad::btnImportClick() {
    FileDialogRequest request;
    request.title = "Import GraphicEQ";
    request.filter = FileDialogService::FilterFromPipes(GraphicEqFilter);
    request.defaultExtension = "txt";
    const QString file = ServiceRegistry::FileDialogs().Open(request);
    if (file.isEmpty()) return;
    const auto text = AtomicFile::Read(file.toStdString());
    // An empty result means the file could not be read; nothing is parsed or applied.
    if (!text) {
        ServiceRegistry::Messages().Show(QString("Cannot read the file \"%1\".").arg(file), QString(),
                                         MessageIcon::Error, DialogButton::Ok);
        return;
    }
    try {
        // The curve is mapped onto the main window's current layout and applied as one update.
        // Only EGraphicEqError is reported here with the file name; other exceptions go to
        // GuardedCall.
        main_.ApplyPositions(GraphicEqPositions(ParseGraphicEq(*text), main_.CurrentLayout()));
    } catch (const EGraphicEqError& e) {
        ServiceRegistry::Messages().Show(
            QString("\"%1\" is not a GraphicEQ curve. %2").arg(file, QString::fromStdString(e.what())),
            QString(), MessageIcon::Error, DialogButton::Ok);
    }
}

void TFrmLoad::btnExportClick() {
    FileDialogRequest request;
    request.title = "Export GraphicEQ";
    request.filter = FileDialogService::FilterFromPipes(GraphicEqFilter);
    request.defaultExtension = "txt";
    const QString file = ServiceRegistry::FileDialogs().Save(request);
    if (file.isEmpty()) return;
    // The export pairs the main window's current layout with the band panel's positions; a
    // cancelled dialog writes nothing.
    AtomicFile::Replace(file.toStdString(), GraphicEqText(main_.CurrentLayout(), main_.Bands.Positions()));
}
