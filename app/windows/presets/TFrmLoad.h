#pragma once
// The preset manager: an editable list of the preset names, with keys to save the sliders under
// the typed name, to delete the chosen name from the list, and to import and export a curve in
// the "GraphicEQ:" text other equalizers use. Choosing or typing a listed name loads it at once.
// Closing stores the chosen index for the next start.

#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

class BitmapButton;
class TForm1;

class TFrmLoad : public QWidget {
public:
    TFrmLoad(TForm1& mainWindow, QWidget* parent = nullptr);

    QComboBox* ComboBox1;
    BitmapButton* btnSave;
    BitmapButton* btnDelComb;
    BitmapButton* BntClose;
    BitmapButton* btnImport;
    BitmapButton* btnExport;
    QLabel* Label1;

    // The names of the list and the selected index (outside the list selects nothing), without
    // running the change handler.
    void SetNames(const std::vector<std::string>& names, int selected);

    void ComboBox1Change();
    void btnSaveClick();
    void btnDelCombClick();
    void BntCloseClick();
    void FormClose();
    void btnImportClick();
    void btnExportClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TForm1& main_;
    bool filling_ = false;
};
