// The program's resources: the bitmap resources linked in at build time and the dialog templates.
#pragma once

#include "platform/Types.h"

#include <span>

namespace resources {

// The BMP file image of a bitmap resource; empty for an id the program does not have.
std::span<const BYTE> BitmapResource(int id);

// Makes the resources the ones that LoadBitmapW and the dialogs find.
void Install();

} // namespace resources
