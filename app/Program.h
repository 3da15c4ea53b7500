// The device program's entry: what the device's loader runs when the program starts.
#pragma once

// Installs the program's resources and runs the application object once.
void RunUpdateProgram();
