/*
 * Resources go in before the application object exists and runs.
 */
#include "app/Program.h"

#include "app/UpdateApp.h"
#include "resources/Resources.h"

void RunUpdateProgram() {
    resources::Install();
    CUpdateApp app;
    if (!app.InitInstance()) {
        app.ExitInstance();
    }
}
