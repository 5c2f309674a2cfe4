/* monocolor:two-tone, the two-tone filter as a GEGL operation:
     gegl in.png -o out.png -- monocolor:two-tone bright='#ffe0a0' dark='#201040'
   It works on R'G'B'A u8 pixels, or u16 for deeper inputs, the forms the
   library's 8- and 16-bit filters take, so that its pixels are the command's. */
#include <glib/gi18n-lib.h>
#include <stdlib.h>

#include "tone_glue.h"

#ifdef GEGL_PROPERTIES

/* GEGL's property lines, not C statements. */
/* clang-format off */
property_color(bright, _("Bright colour"), "white")
    description(_("The colour for white"))
property_color(dark, _("Dark colour"), "black")
    description(_("The colour for black"))
property_string(stops, _("Stops"), "")
    description(_("The whole map as POSITION:COLOUR,... with positions 0 to 255 in order "
                  "(0:#201040,96:#b03060,255:#ffe0a0), as monocolor --stops takes it; "
                  "empty for the two colours"))
property_double(strength, _("Strength"), 100.0)
    description(_("How much of the new colour, in percent"))
    value_range(0.0, 100.0)
/* clang-format on */

#else

#define GEGL_OP_POINT_FILTER
#define GEGL_OP_NAME two_tone
#define GEGL_OP_C_SOURCE two_tone.c

#include "gegl-op.h"

/* 0xRRGGBB of a colour, in sRGB bytes as typed. */
static uint32_t rgb_of(GeglColor* colour) {
  guchar rgb[3];
  gegl_color_get_pixel(colour, babl_format("R'G'B' u8"), rgb);
  return (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
}

static gboolean deep_input(GeglOperation* operation) {
  const Babl* in = gegl_operation_get_source_format(operation, "input");
  return in != NULL && babl_format_get_type(in, 0) != babl_type("u8");
}

/* Parses the properties once for all the chunks to come; the map, or null
   after the warning that names what is wrong, waits in user_data. */
static void prepare(GeglOperation* operation) {
  GeglProperties* o = GEGL_PROPERTIES(operation);
  /* In the input's own space: its numbers as they are, never converted. */
  const Babl* in = gegl_operation_get_source_format(operation, "input");
  const Babl* format =
      babl_format_with_space(deep_input(operation) ? "R'G'B'A u16" : "R'G'B'A u8", in);
  gegl_operation_set_format(operation, "input", format);
  gegl_operation_set_format(operation, "output", format);
  monocolor_tone_map_free(o->user_data);
  char* error = NULL;
  o->user_data =
      monocolor_tone_map_new(rgb_of(o->bright), rgb_of(o->dark), o->stops, o->strength, &error);
  if (error) {
    g_warning("monocolor:two-tone: %s", error);
    free(error);
  }
}

static void finalize(GObject* object) {
  GeglProperties* o = GEGL_PROPERTIES(object);
  monocolor_tone_map_free(o->user_data);
  o->user_data = NULL;
  G_OBJECT_CLASS(gegl_op_parent_class)->finalize(object);
}

static gboolean process(GeglOperation* operation, void* in, void* out, glong samples,
                        const GeglRectangle* roi, gint level) {
  (void)roi;
  (void)level;
  const MonocolorToneMap* map = GEGL_PROPERTIES(operation)->user_data;
  const Babl* format = gegl_operation_get_format(operation, "output");
  const gboolean deep = babl_format_get_type(format, 0) != babl_type("u8");
  if (in != out) memcpy(out, in, (size_t)samples * (size_t)babl_format_get_bytes_per_pixel(format));
  if (map == NULL) return FALSE;
  /* Chunks are far below 2^31 pixels, but a long may not be. */
  for (glong done = 0; done < samples;) {
    const int32_t count = (int32_t)MIN(samples - done, G_MAXINT32);
    if (deep)
      monocolor_tone_map_rgba16(map, (uint16_t*)out + 4 * done, count);
    else
      monocolor_tone_map_rgba8(map, (uint8_t*)out + 4 * done, count);
    done += count;
  }
  return TRUE;
}

static void gegl_op_class_init(GeglOpClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
  GeglOperationPointFilterClass* point_filter_class = GEGL_OPERATION_POINT_FILTER_CLASS(klass);

  object_class->finalize = finalize;
  operation_class->prepare = prepare;
  point_filter_class->process = process;

  gegl_operation_class_set_keys(
      operation_class, "name", "monocolor:two-tone", "title", _("Two-Tone (monocolor)"),
      "categories", "color", "description",
      _("Each pixel's luminance picks a blend between a bright and a dark colour, or a colour "
        "along a map of stops, exactly as the monocolor command does"),
      NULL);
}

#endif
