/*
 * Keeps a fixed table of image records behind one reader-writer lock. Registering takes the first
 * free slot and hands out its index plus 0x1000 as the handle; a lookup turns the handle back into
 * a slot, counts itself and returns the stored pointer. The records stay the caller's, as the
 * table holds only pointers to them.
 */
#include "imgctl.h"

#include <windows.h>

#include <type_traits>

using monocolor::ImageHandle;
using monocolor::ImageRecord;

namespace {

constexpr ImageHandle kFirstHandle = 0x1000;
constexpr int kMaxImages = 256;

struct Slot {
  bool used;
  ImageRecord* record;
  volatile LONG lookups;
};

// The library's registry of images, shared by all threads of the process.
Slot g_slots[kMaxImages];
SRWLOCK g_lock = SRWLOCK_INIT;

Slot* Find(ImageHandle image) {
  const ImageHandle index = image - kFirstHandle;
  return index < kMaxImages && g_slots[index].used ? &g_slots[index] : nullptr;
}

}  // namespace

extern "C" ImageRecord* WINAPI ImgCtlGetImageRecord(ImageHandle image) {
  AcquireSRWLockShared(&g_lock);
  Slot* slot = Find(image);
  ImageRecord* record = nullptr;
  if (slot != nullptr) {
    // Lookups hold the lock shared, so several may count on one slot at once; a plain increment
    // could lose some.
    InterlockedIncrement(&slot->lookups);
    record = slot->record;
  }
  ReleaseSRWLockShared(&g_lock);
  return record;
}
static_assert(std::is_same_v<decltype(&ImgCtlGetImageRecord), monocolor::ImageRecordLookup>);

IMGCTL_API ImageHandle ImgCtlRegisterImage(ImageRecord* record) {
  ImageHandle handle = 0;
  AcquireSRWLockExclusive(&g_lock);
  for (int i = 0; i < kMaxImages && handle == 0; ++i) {
    if (!g_slots[i].used) {
      // A reused slot starts again at zero lookups, under the same handle as the image before it.
      g_slots[i] = Slot{true, record, 0};
      handle = kFirstHandle + i;
    }
  }
  ReleaseSRWLockExclusive(&g_lock);
  return handle;
}

IMGCTL_API void ImgCtlUnregisterImage(ImageHandle image) {
  AcquireSRWLockExclusive(&g_lock);
  if (Slot* slot = Find(image)) slot->used = false;
  ReleaseSRWLockExclusive(&g_lock);
}

IMGCTL_API long ImgCtlLookupCount(ImageHandle image) {
  AcquireSRWLockShared(&g_lock);
  const Slot* slot = Find(image);
  const long count = slot != nullptr ? slot->lookups : -1;
  ReleaseSRWLockShared(&g_lock);
  return count;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
