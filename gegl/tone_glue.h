/* The library's tone map through a C interface, for the GEGL operation,
   whose op macros are C. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MonocolorToneMap MonocolorToneMap;

/* The map the command builds from --bright and --dark (0xRRGGBB each), or
   from --stops when stops is neither null nor empty, at strength percent (0
   to 100). Null with the reason in *error (to be freed with free()) for
   stops that do not parse. */
MonocolorToneMap* monocolor_tone_map_new(uint32_t bright, uint32_t dark, const char* stops,
                                         double strength, char** error);
void monocolor_tone_map_free(MonocolorToneMap* map);

/* Recolours count RGBA pixels of 8 or 16 bits a channel in place, alpha
   untouched, exactly as the command does at that depth. */
void monocolor_tone_map_rgba8(const MonocolorToneMap* map, uint8_t* pixels, int32_t count);
void monocolor_tone_map_rgba16(const MonocolorToneMap* map, uint16_t* pixels, int32_t count);

#ifdef __cplusplus
}
#endif
