// Where the update packages lie on the card: root + "\private\zuriviv\" + package folder + "\" +
// package prefix + file name, the root being the program's own directory when that lies inside a
// folder named アプリ, else "\Storage Card".
#pragma once

#include "platform/Types.h"

#include <array>

constexpr std::array<const char16_t*, 4> kPackageNames = {u"m.dat", u"b.dat", u"o.dat", u"d.dat"};
constexpr char16_t kCardRoot[] = u"\\Storage Card";
constexpr char16_t kAppFolderMark[] = u"\\アプリ\\";
constexpr char16_t kPackageFolder[] = u"\\private\\zuriviv\\";

// The program directory when it contains "\アプリ\" (exactly, case-sensitive), else "\Storage Card".
CString PackageRoot(CStringView appDir);
// The package path of file `name`; nothing is inserted or removed, so an empty folder gives two
// backslashes in a row and an empty prefix the plain file name.
CString PackagePath(CStringView root, CStringView folder, CStringView prefix, CStringView name);
