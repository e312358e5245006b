#pragma once
// The seventeen steps of the main window's start-up, run once when it is first shown. A step that
// raises ends the start-up there (the caller reports the error); the missing enhancer plug-in
// ends it after step 11 with its own message. `done` counts the steps that went through.

class TForm1;

class ShowSteps {
public:
    explicit ShowSteps(TForm1& form) : f(form) {}
    void Run(int& done);

    static constexpr int Count = 17;
    // The enhancer plug-in, looked up in the program folder and where plug-ins are installed.
    static constexpr const char* EnhancerFile = "dsp_enh.so";

private:
    void appendBandFilters();   // 1
    void applyDevices();        // 2
    void setUpCorrelation();    // 3
    void scanBands();           // 4
    void setUpSpectrum();       // 5
    void flatten();             // 6
    void readDefaultProject();  // 7
    void applyChecksAndBands(); // 8
    void readDialogFolders();   // 9
    void frequencyScale();      // 10
    bool loadEnhancer();        // 11
    void closeSplash();         // 12, 16
    void loadPresetList();      // 13
    void startEnhancer();       // 14
    void loadDefaultPreset();   // 15
    void enterInputOnly();      // 17

    TForm1& f;
};
