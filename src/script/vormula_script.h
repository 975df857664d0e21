#pragma once
// EVormulaScript: the script library as a whole. The application starts it
// once and releases it once; classes that find it not started start it
// themselves, which counts as one more start. It holds the two library
// locks (the library lock before the object-link lock when both are held),
// the thread slot of the running script Thread object, the list of playing
// resources, the method-name tables of every script class, and the process's
// mixer and display object.
//
// The mixer and the display object belong to libraries above this one: they
// register an EVSMediaServices at start-up, through which the library makes,
// publishes and closes them. Without one, the library has no mixer and no
// display.

#include <cstdint>

#include "base/object.h"
#include "base/ptr_array.h"

class EVSContext;
class EVSStrTagArray;

// Rows of the method-name table; a name's position in its row is its method
// number. The thread event and the thread mutex share one row.
enum class EVSMethodTable : int32_t {
  BuiltInFunctions = 0,
  Reference,
  Integer,
  Real,
  String,
  Array,
  Hash,
  Resource,
  ResourceManager,
  ToneFilter,
  Sprite,
  Window,
  MessageSprite,
  MovieSprite,
  SuperSprite,
  ParticleSprite,
  InputFilter,
  File,
  PolygonModel,
  ModelJoint,
  ParticleModel,
  RenderSprite,
  Thread,
  ThreadEventAndMutex,
  Setup,
  Count,
};

// What the library needs of the media, audio and display libraries. Each
// operation has a default that does nothing, so a library may fill in only
// its own part.
class EVSMediaServices {
 public:
  enum class MixerOutput { WaveOut, NoDevice, DirectSound };

  virtual ~EVSMediaServices() = default;
  // The media loader's start and end; each called once.
  virtual void InitializeMediaLibrary() {}
  virtual void CloseMediaLibrary() {}
  // A new mixer, not opened; null when there is no audio library.
  virtual TNLObject* CreateMixer() { return nullptr; }
  // 0 when the mixer opened on that output.
  virtual int32_t OpenMixer(TNLObject* /*mixer*/, MixerOutput /*output*/, int32_t /*buffering_ms*/,
                            int32_t /*quantum_ms*/, int32_t /*frequency*/, int32_t /*channels*/,
                            int32_t /*bits*/) {
    return 1;
  }
  // The audio library's own pointer to the current mixer (null clears it).
  virtual void PublishMixer(TNLObject* /*mixer*/) {}
  // The mixer's close operation; the library deletes the mixer afterwards.
  virtual void CloseMixer(TNLObject* /*mixer*/) {}
  // A display object initialised for the default display device, or null.
  virtual TNLObject* CreateDisplay() { return nullptr; }
  virtual void PublishDisplay(TNLObject* /*display*/) {}
  virtual void CloseDisplay(TNLObject* /*display*/) {}
};

class EVormulaScript {
 public:
  EVormulaScript() = delete;

  // Only the first call does the work: media libraries, library heap (the
  // given heap, the default one when the flags are 0, else a new heap with
  // the flags), thread slot, playing list, method-name tables.
  static void Initialize(uint32_t heap_flags, void* heap);
  // Only the call that balances the first Initialize does the work.
  static void Release();
  static int32_t GetStartCount();

  static void LockLibrary();
  static void UnlockLibrary();
  static void LockObjects();
  static void UnlockObjects();

  // The calling thread's script Thread object; null when never stored or
  // when the library is not started.
  static void SetThreadObject(void* thread_object);
  static void* GetThreadObject();

  static void SetCurrentContext(EVSContext* context);
  static EVSContext* GetCurrentContext();

  // The resources now playing; null while the library is not started.
  // Guarded by the library lock; the list does not own its elements.
  static ETypedPtrArray<TNLObject>* GetPlayingList();

  // The method names of a row; null before start-up.
  static const EVSStrTagArray* GetMethodNames(EVSMethodTable row);

  // Registered before Initialize by the libraries above; null unregisters.
  static void SetMediaServices(EVSMediaServices* services);

  static void CreateWaveOutMixer(int32_t buffering_ms, int32_t quantum_ms, int32_t frequency, int32_t channels,
                                 int32_t bits);
  static TNLObject* CreateDirectSoundMixer(int32_t buffering_ms, int32_t quantum_ms, int32_t frequency,
                                           int32_t channels, int32_t bits);
  static TNLObject* GetMixer();
  static void CreateDirectDraw();
  static TNLObject* GetDirectDraw();
};

// Holds a lock for a scope.
class EVSObjectLinkLock {
 public:
  EVSObjectLinkLock() { EVormulaScript::LockObjects(); }
  ~EVSObjectLinkLock() { EVormulaScript::UnlockObjects(); }
  EVSObjectLinkLock(const EVSObjectLinkLock&) = delete;
  EVSObjectLinkLock& operator=(const EVSObjectLinkLock&) = delete;
};

// Library records come from the library heap.
void* ScriptHeapAllocate(size_t size);
void* ScriptHeapAllocate(size_t size, const char* file, int line);
void ScriptHeapFree(void* block);
// A block of the library heap resized, its bytes kept up to the smaller
// size; null when memory ran out (the block is then left as it was).
void* ScriptHeapReallocate(void* block, size_t size);

namespace script {
// The method number of name in a row, or -1 (also before start-up).
int32_t FindMethod(EVSMethodTable row, const char16_t* name);
// The name list of a row: null-terminated, in method-number order.
const char16_t* const* MethodNameList(EVSMethodTable row);
}  // namespace script
