#pragma once
// Resolving a file name against another file's folder, in UTF-16: how a
// file opened through an archive or a folder names its neighbours.

#include "base/ewide_string.h"

// result = path resolved against the folder base. A null or empty path
// gives the base. A path from the root ("\x", "/x") keeps the base's drive;
// a path with a drive before its first separator ("D:\x") stands alone; any
// other is appended to the base with one "\" between, unless the base is
// empty or already ends in "\" or "/". result may be base itself.
void tnlCombineFilePath(const EWideString& base, EWideString& result, const char16_t* path);
