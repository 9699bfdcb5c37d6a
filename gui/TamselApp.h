#pragma once

// The application object: runs the main dialog once and ends.
class CTamselApp {
public:
    CTamselApp() = default;
    virtual ~CTamselApp() = default;
    // Runs the dialog modally; returns false, so no further loop runs.
    virtual bool InitInstance();
    // Opens the All Bridges window beside the dialog once it shows.
    bool m_openAllBridges = false;
};

extern CTamselApp theApp;
