// The stand-in host image library, IMGCTL.DLL. Besides the record lookup
// (export 42) it lets a host program register its images and counts lookups.
#pragma once

#include <monocolor/host_interface.h>

#ifdef MONOCOLOR_BUILDING_IMGCTL
#define IMGCTL_API extern "C" __declspec(dllexport)
#else
#define IMGCTL_API extern "C" __declspec(dllimport)
#endif

// The handle under which lookups return record (which may be null); 0 when
// no more images can be registered.
IMGCTL_API monocolor::ImageHandle ImgCtlRegisterImage(monocolor::ImageRecord* record);
IMGCTL_API void ImgCtlUnregisterImage(monocolor::ImageHandle image);
// How often the record of image has been looked up.
IMGCTL_API long ImgCtlLookupCount(monocolor::ImageHandle image);
