// The method names of every script class, in method-number order: a
// handler table of each class follows the same order, and saved data and
// plug-ins see these numbers.

#include <iterator>

#include "script/vormula_script.h"

namespace {

// built-in functions: 9 names.
constexpr const char16_t* kBuiltInFunctionsNames[] = {
    u"GetSystemPerformance", u"SetSystemPerformance", u"GetCurrentTime", u"GetLocalTime", u"GetMemoryStatus",
    u"AddModule", u"OpenToAddArchiveFile", u"Sleep", u"Exit", nullptr,
};

// EVSReference: 5 names.
constexpr const char16_t* kReferenceNames[] = {
    u"GetType", u"SetReference", u"DetachReference", u"IsIdentity", u"Duplicate", nullptr,
};

// EVSInteger: 10 names.
constexpr const char16_t* kIntegerNames[] = {
    u"Char", u"Format", u"Abs", u"TestBit", u"SetBit", u"ResetBit", u"RotateLeft", u"RotateRight",
    u"ShiftLeft", u"ShiftRight", nullptr,
};

// EVSReal: 11 names.
constexpr const char16_t* kRealNames[] = {
    u"Pi", u"Abs", u"Log", u"Power", u"Sqrt", u"Sin", u"Cos", u"Tan", u"ASin", u"ACos", u"ATan", nullptr,
};

// EVSString: 37 names.
constexpr const char16_t* kStringNames[] = {
    u"GetLength", u"Char", u"SetChar", u"Left", u"Right", u"Middle", u"MakeUpper", u"MakeLower", u"TrimLeft",
    u"TrimRight", u"Compare", u"CompareNoCase", u"CompareLeft", u"CompareLeftNoCase", u"OffsetFilePath",
    u"ParseFileDrive", u"ParseFileDirectory", u"ParseFileName", u"ParseFileTitle", u"ParseFileExtension",
    u"Find", u"Replace", u"Separate", u"Calculate", u"IsMatchUsage", u"GetIndex", u"SeekIndex", u"SeekNext",
    u"NextChar", u"NextInteger", u"NextRealNumber", u"NextNeedChar", u"NextString", u"NextToken",
    u"NextEnclosedString", u"NextMatchUsage", u"Call", nullptr,
};

// EVSArray: 10 names.
constexpr const char16_t* kArrayNames[] = {
    u"GetLength", u"IsEmpty", u"Find", u"Swap", u"Push", u"Pop", u"Insert", u"Remove", u"Detach", u"Merge", nullptr,
};

// EVSHash: 8 names.
constexpr const char16_t* kHashNames[] = {
    u"GetLength", u"IsEmpty", u"GetTagName", u"FindTagIndex", u"OrderIndex", u"Remove", u"RemoveAll",
    u"SetDefaultElement", nullptr,
};

// EVSResource: 23 names.
constexpr const char16_t* kResourceNames[] = {
    u"LoadImage", u"LoadSound", u"LoadMidi", u"SaveImage", u"Release", u"AttachSound", u"Play", u"PlayFrom",
    u"SetRewindingPortion", u"Stop", u"Pause", u"Restart", u"GetVolume", u"SetVolume", u"GetTotalVolume",
    u"SetTotalVolume", u"IsPlaying", u"GetPlayingPosition", u"GetInfo", u"SetVolumeEnvelope",
    u"CancelVolumeEnvelope", u"IsPendingEnvelope", u"GetPixel", nullptr,
};

// EVSResourceManager: 3 names.
constexpr const char16_t* kResourceManagerNames[] = {
    u"LoadResource", u"DeleteContents", u"CreateFormPage", nullptr,
};

// EVSToneFilter: 3 names.
constexpr const char16_t* kToneFilterNames[] = {
    u"LoadFilterFile", u"SetGeneralTone", u"MorphingFilter", nullptr,
};

// EVSSprite: 80 names.
constexpr const char16_t* kSpriteNames[] = {
    u"GetInfo", u"AttachImage", u"CreateSprite", u"SetBackColor", u"EnableDynamicMode", u"CreateZBuffer",
    u"DeleteZBuffer", u"CreateStereoBuffer", u"SetStereoViewInfo", u"DeleteStereoBuffer",
    u"GetScreenPosition", u"SetScreenPosition", u"GetDrawFunctionFlags", u"SetDrawFunctionFlags",
    u"GetRenderFunctionFlags", u"SetRenderFunctionFlags", u"GetParent", u"IsVisible", u"SetVisible",
    u"GetRectangle", u"MovePosition", u"GetPosition", u"GetTransparency", u"SetTransparency", u"SetZPosition",
    u"GetZPosition", u"GetParameter", u"SetParameter", u"UpdateRect", u"Refresh", u"GetPriority",
    u"ChangePriority", u"AddSprite", u"DetachSprite", u"DetachAllSprite", u"DrawImage", u"FillRect",
    u"DrawText", u"GetSpriteID", u"SetSpriteID", u"Enable", u"IsEnabled", u"GetSpriteText", u"SetSpriteText",
    u"SetSpriteFontFace", u"SetSpriteImage", u"IsHitSprite", u"GetSpriteAtPoint", u"GetFocus", u"SetFocus",
    u"KillFocus", u"MoveFocus", u"SetCapture", u"ReleaseCapture", u"GetVertScrollPos", u"SetVertScrollPos",
    u"GetVertScrollRange", u"SetVertScrollRange", u"GetHorzScrollPos", u"SetHorzScrollPos",
    u"GetHorzScrollRange", u"SetHorzScrollRange", u"IsButtonChecked", u"CheckButton", u"GetButtonViewStyle",
    u"SendCommand", u"ModifyAnimationFlags", u"BeginAnimation", u"EndAnimation", u"IsDuringAnimation",
    u"SetAlphaImage", u"GetBlendDegree", u"SetBlendDegree", u"SetBlendingEnvelope", u"SetBezierCurve",
    u"BeginActivation", u"FlushActivation", u"CancelActivation", u"IsActivation", u"AttachToneFilter", nullptr,
};

// EVSWindow: 24 names.
constexpr const char16_t* kWindowNames[] = {
    u"CreateDisplay", u"CloseDisplay", u"GetOptionalFuncFlag", u"SetOptionalFuncFlag",
    u"ChangeCooperationLevel", u"ChangeDisplaySize", u"SetChangeDisplayModeFlag", u"SetStereoDisplayMode",
    u"IsSupportedStereoDisplayMode", u"GetDisplaySize", u"UpdateWindow", u"ProcessUserInput",
    u"IsWindowActive", u"EnableCommandQueue", u"FlushCommandQueue", u"QueueCommand", u"GetCommand",
    u"CallMouseMove", u"Lock", u"Unlock", u"SyncTimePaint", u"AsyncTimePaint", u"ShowCursor", u"IsShowCursor", nullptr,
};

// EVSMessageSprite: 14 names.
constexpr const char16_t* kMessageSpriteNames[] = {
    u"CreateMessage", u"OutputMessage", u"FlushMessage", u"ClearMessage", u"IsMessagePending",
    u"AttachMessageStyle", u"SetDefaultMsgSpeed", u"SetMessageEffect", u"SetShadowTransparency",
    u"SetFontBordering", u"SetFontStyle", u"GetCursorPos", u"MoveCursorPos", u"GetCharacterCount", nullptr,
};

// EVSMovieSprite: 9 names.
constexpr const char16_t* kMovieSpriteNames[] = {
    u"OpenMovie", u"CloseMovie", u"PlayMovie", u"StopMovie", u"IsMoviePlaying", u"SeekFrame",
    u"GetCurrentFrame", u"GetTotalFrame", u"GetTotalTime", nullptr,
};

// EVSSuperSprite: 2 names.
constexpr const char16_t* kSuperSpriteNames[] = {
    u"SetEffectParameter", u"SetMeshWarpEffect", nullptr,
};

// EVSParticleSprite: 7 names.
constexpr const char16_t* kParticleSpriteNames[] = {
    u"SetParticleImageLimit", u"SetParticleImage", u"SetParticleParameter", u"SetParticleGeneratorMask",
    u"SetParticleRectangle", u"CreateParticle", u"SetParticleGenerator", nullptr,
};

// EVSInputFilter: 16 names.
constexpr const char16_t* kInputFilterNames[] = {
    u"LoadInputFilter", u"DeleteInputFilter", u"OpenFilter", u"CloseFilter", u"GetInputEvent",
    u"FlushInputQueue", u"GetCapturedJoyStick", u"GetStickPosition", u"IsJoyButtonPushing",
    u"GetJoyButtonPushed", u"FlushJoyButtonPushed", u"GetCursorPos", u"MoveCursorPos", u"AddFilter",
    u"RemoveFilter", u"GetFilter", nullptr,
};

// EVSFile: 29 names.
constexpr const char16_t* kFileNames[] = {
    u"Open", u"CreateMemoryFile", u"Close", u"OpenArchive", u"CloseArchive", u"OpenArchiveFile",
    u"CloseArchiveFile", u"GetCharacterEncoding", u"SetCharacterEncoding", u"IsEndOfFile", u"SetEndOfFile",
    u"GetLength", u"GetPosition", u"Seek", u"ReadText", u"WriteText", u"Read", u"Write", u"LoadContextTitle",
    u"LoadObject", u"LoadContext", u"SaveThumbnailImage", u"SaveObject", u"SaveContext", u"DumpObject",
    u"DumpContext", u"IsExisting", u"Rename", u"FindFile", nullptr,
};

// EVSPolygonModel: 7 names.
constexpr const char16_t* kPolygonModelNames[] = {
    u"LoadModel", u"DeleteModel", u"CreateImagePrimitive", u"CreateImagePolygon", u"AttachImagePolygon",
    u"TransformAccordingAsBone", u"FindBoneAs", nullptr,
};

// EVSModelJoint: 22 names.
constexpr const char16_t* kModelJointNames[] = {
    u"Position", u"InitializeMatrix", u"RevolveOnX", u"RevolveOnY", u"RevolveOnZ", u"RevolveByAngleOn",
    u"MagnifyByVector", u"AddModelRef", u"ClearModelRef", u"AddSubJoint", u"GetLength", u"RemoveSubJoint",
    u"RemoveAllSubJoint", u"GetColorAttribute", u"GetTransparency", u"SetColorAttribute", u"SetTransparency",
    u"SetColorMorphing", u"SetBezierCurve", u"BeginActivation", u"FlushActivation", u"IsActivation", nullptr,
};

// EVSParticleModel: 7 names.
constexpr const char16_t* kParticleModelNames[] = {
    u"SetParticleImageLimit", u"SetParticleImage", u"SetParticleParameter", u"CreateParticle",
    u"SetParticleGenerator", u"AdvanceParticleTime", u"AddModelToRenderer", nullptr,
};

// EVSRenderSprite: 19 names.
constexpr const char16_t* kRenderSpriteNames[] = {
    u"Initialize", u"Release", u"SetViewPoint", u"SetEndOfViewCurve", u"SetViewOnCurve",
    u"BeginViewAnimation", u"FlushViewAnimation", u"IsViewAnimation", u"FlushActivation", u"IsActivation",
    u"SetZClipRange", u"SetLightEntries", u"GetSortingFlags", u"SetSortingFlags", u"AddModel",
    u"PrepareRendering", u"FlushAllPolygon", u"AttachRootJoint", u"UpdateRendering", nullptr,
};

// EVSThread: 4 names.
constexpr const char16_t* kThreadNames[] = {
    u"BeginThread", u"IsThreadRunning", u"GetThreadResult", u"SetExceptionHandler", nullptr,
};

// EVSThreadEvent: 6 names.
constexpr const char16_t* kThreadEventAndMutexNames[] = {
    u"Create", u"Delete", u"Wait", u"Set", u"Reset", u"Value", nullptr,
};

// EVSSetup: 53 names.
constexpr const char16_t* kSetupNames[] = {
    u"CreateInstallationDialog", u"CloseInstallationDialog", u"IsInstallationDialogCanceled",
    u"SetInstallationDialogFileText", u"SetInstallationDialogProgress", u"InstallationMessageBox",
    u"GetWindowsProductID", u"MakeMD5Digest", u"CalcCRC32", u"CheckSum32", u"GetDesktopDirectory",
    u"GetStartMenuDirectory", u"GetAppDataDirectory", u"GetWindowsDirectory", u"GetCurrentModulePath",
    u"GetDiskVolumeName", u"GetDiskSerialNumber", u"GetDiskFreeSpace", u"ShellExecute", u"BrowseForFolder",
    u"ReadInstalledLog", u"WriteInstalledLog", u"MeasureInstallSize", u"AddInstallDirectory",
    u"AddInstallArchiveDirectory", u"AddInstallFile", u"AddInstallArchiveTree", u"AddInstallDirectoryTree",
    u"BootCheck", u"ReleaseBootCheck", u"GetLastErrorMsg", u"BeginInstall", u"IsFinishedInstall",
    u"InstallNextFile", u"GetCurrentCopiedBytes", u"GetTotalCopiedBytes", u"WaitForCurrentCopy",
    u"EndInstall", u"InstallCreateDirectory", u"InstallCreateShortcutFile", u"GetUninstallInfo",
    u"RegisterUninstall", u"GetRegUninstallInteger32", u"GetRegUninstallInteger64", u"GetRegUninstallString",
    u"SetRegUninstallInteger32", u"SetRegUninstallInteger64", u"SetRegUninstallString", u"Uninstall",
    u"DeleteInstalledFile", u"IsNecessaryRebootToDelete", u"UnRegisterUninstall", u"RebootWindows", nullptr,
};

// One row for each class's name list, picked by the numeric value of EVSMethodTable, so the order
// here has to follow the enumeration's order: row 0 is the built-in functions, row 5 the arrays,
// row 24 the setup class. An entry is only a pointer to the first name, and the length of the
// array behind it is lost. The nullptr that closes each name list is therefore the one sign of its
// end that a reader of this table gets, and a list without it would be read past its storage. A
// null anywhere earlier would hide the names after it.
constexpr const char16_t* const* kLists[] = {
    kBuiltInFunctionsNames,
    kReferenceNames,
    kIntegerNames,
    kRealNames,
    kStringNames,
    kArrayNames,
    kHashNames,
    kResourceNames,
    kResourceManagerNames,
    kToneFilterNames,
    kSpriteNames,
    kWindowNames,
    kMessageSpriteNames,
    kMovieSpriteNames,
    kSuperSpriteNames,
    kParticleSpriteNames,
    kInputFilterNames,
    kFileNames,
    kPolygonModelNames,
    kModelJointNames,
    kParticleModelNames,
    kRenderSpriteNames,
    kThreadNames,
    kThreadEventAndMutexNames,
    kSetupNames,
};
// Ties the table to the enumeration at build time: with 25 lists, Count has to be 25, so a list
// added without its enumerator, or an enumerator without its list, stops the build. kLists has no
// closing null of its own, unlike the name lists, so its size is exactly the number of rows. Only
// the count is compared. Two rows exchanged still compile, and lookups then give another class's
// names: the particle sprite and particle model lists agree in numbers 0 to 2, but number 3 is
// SetParticleGeneratorMask in one and CreateParticle in the other.
static_assert(std::size(kLists) == static_cast<size_t>(EVSMethodTable::Count));

}  // namespace

namespace script {

// Gives the names of one class as a null-terminated list in which a name's position is its method
// number. For the arrays' row, for example, the entries run from GetLength at 0 to Merge at 9,
// with Push at 4 and the closing null at 10. A caller finds a number by walking from the first
// entry and counting, and may go straight to an entry only when it knows the number lies within
// the list, since no length comes with the pointer. The result points into constant data that
// lives as long as the program, so the caller frees nothing and may keep the pointer. Each call
// for the same row gives the same pointer.
const char16_t* const* MethodNameList(EVSMethodTable row) {
  // The cast to an unsigned type lets the one upper bound below cover both ends of the range. If
  // the enumeration's underlying type is signed, a value such as -1 turns into the largest size_t,
  // which fails the comparison just as a value that is too large does, so no separate test for
  // negative rows is needed.
  const auto index = static_cast<size_t>(row);
  // The bound is the table's own size, so it follows when rows are added. Row 24 is the last that
  // yields a list; Count itself, 25, is already outside and yields null, as does any number cast
  // to the enumeration that names no row. This null means that there is no list at all, which
  // differs from the null inside a list that marks its end: a caller whose row may be out of range
  // has to test the returned pointer before it reads the first name through it.
  return index < std::size(kLists) ? kLists[index] : nullptr;
}

}  // namespace script
