#pragma once
// The other windows of the program, as the program entry creates them. The main window shows
// them from its menu and handlers; a window that does not exist (null) leaves its entry disabled.

class QWidget;

struct SecondaryWindows {
    QWidget* TFrmLoad = nullptr;    // preset manager
    QWidget* TAnaSetup = nullptr;   // analyser setup
    QWidget* TFrmWavFile = nullptr; // player and recorder
    QWidget* TfDrvIn = nullptr;     // input device dialog
    QWidget* TfDrvOut = nullptr;    // output device dialog
    QWidget* TfNormalize = nullptr;
    QWidget* TfConvert = nullptr;
    QWidget* TfEncode = nullptr;
    QWidget* TForm2 = nullptr;    // usage introduction
    QWidget* TfMix = nullptr;     // mix list
    QWidget* TfHelp = nullptr;    // the player's direct help
    QWidget* TMainForm = nullptr; // batch restoration
    QWidget* TfEfx = nullptr;     // enhancer
    QWidget* TfSkins = nullptr;   // bar preference (skins)
    QWidget* TfEq = nullptr;      // equalizer on/off notice
};
