// The two-tone filter as a GIMP 2.10 plug-in: Colors > Map > Two-Tone
// (monocolor)…, and the procedure plug-in-monocolor for scripts.
//
// Pixels go through GEGL buffers as R'G'B'A u8 for 8-bit images and R'G'B'A
// u16 for deeper ones, the forms the library's 8- and 16-bit filters take, so
// that an 8-bit or 16-bit image gets exactly the command's pixels. The result
// goes into the shadow buffer and is merged through the selection, one undo
// step.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <monocolor/gradients.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace monocolor {
namespace {

constexpr char kProcedure[] = "plug-in-monocolor";
constexpr char kBinary[] = "monocolor";
constexpr int kBandRows = 64;  // rows read, recoloured and written at a time

// What the dialog shows and gimp_set_data keeps between runs: plain data.
struct Values {
  GimpRGB bright{1, 1, 1, 1};
  GimpRGB dark{0, 0, 0, 1};
  char stops[1024] = "";
  double strength = 100;
};

Rgb ColourOf(const GimpRGB& rgb) {
  guchar r, g, b;
  gimp_rgb_get_uchar(&rgb, &r, &g, &b);
  return {r, g, b};
}

// The map the command builds from --bright, --dark, --stops and --strength;
// the reason when the stops do not parse.
std::optional<ToneMap> MapOf(const Values& values, std::string& problem) {
  ToneMap map = TwoToneMap(ColourOf(values.bright), ColourOf(values.dark));
  if (values.stops[0] != '\0' && !ParseMap(values.stops, map, problem)) {
    problem = "stops: " + problem;
    return std::nullopt;
  }
  map.strength = StrengthOfPercent(values.strength);
  return map;
}

// 8-bit images are recoloured at 8 bits, every deeper one (16-bit, 32-bit,
// half and float) through the 16-bit filter.
int DepthOf(gint32 drawable) {
  switch (gimp_image_get_precision(gimp_item_get_image(drawable))) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA:
      return 8;
    default:
      return 16;
  }
}

// The pixels in the image's own space: its numbers as they are, never
// converted to sRGB and back; the colours go in as typed.
const Babl* WorkFormat(gint32 drawable, int depth) {
  return babl_format_with_space(depth == 8 ? "R'G'B'A u8" : "R'G'B'A u16",
                                gimp_drawable_get_format(drawable));
}

// Recolours rows of the work format in place.
void Recolour(std::vector<std::uint8_t>& pixels, int width, int rows, int depth,
              const ToneMap& map) {
  const int bytes = depth / 8 * 4;
  TwoToneOptions options;
  options.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
  const ImageView view{pixels.data(), width, rows, std::ptrdiff_t{width} * bytes,
                       PixelLayout::RGBA};
  (void)ToneMapImageOfDepth(view, depth, map, options);
}

// Recolours the selection of drawable (all of it without one) into its
// shadow buffer and merges that, with progress.
void Apply(gint32 drawable, const ToneMap& map) {
  gint x, y, width, height;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height)) return;
  const int depth = DepthOf(drawable);
  const Babl* format = WorkFormat(drawable, depth);
  GeglBuffer* source = gimp_drawable_get_buffer(drawable);
  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
  gimp_progress_init("Two-Tone");
  std::vector<std::uint8_t> band(std::size_t(width) * std::min(height, kBandRows) * depth / 2);
  for (int top = 0; top < height; top += kBandRows) {
    const GeglRectangle rows{x, y + top, width, std::min(kBandRows, height - top)};
    gegl_buffer_get(source, &rows, 1.0, format, band.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    Recolour(band, width, rows.height, depth, map);
    gegl_buffer_set(shadow, &rows, 0, format, band.data(), GEGL_AUTO_ROWSTRIDE);
    gimp_progress_update(double(top + rows.height) / height);
  }
  g_object_unref(shadow);
  g_object_unref(source);
  gimp_drawable_merge_shadow(drawable, TRUE);
  gimp_drawable_update(drawable, x, y, width, height);
  gimp_progress_end();
}

// The dialog's state: the values and the widgets that show them.
struct Dialog {
  Values values;
  gint32 drawable = -1;
  GtkWidget* window = nullptr;
  GtkWidget* preview = nullptr;
  GtkWidget* problem = nullptr;  // says why the stops do not parse
  GtkWidget* colours[2] = {};    // unused while there are stops
};

// The 8-bit format of the drawable's own type, which the preview draws.
const Babl* PreviewFormat(gint32 drawable) {
  const bool grey = gimp_drawable_is_gray(drawable), alpha = gimp_drawable_has_alpha(drawable);
  return babl_format_with_space(
      grey ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8"),
      gimp_drawable_get_format(drawable));
}

// The preview: the part in view recoloured exactly as Apply recolours it;
// GimpDrawablePreview shows the original outside the selection.
void RenderPreview(GimpPreview* preview, Dialog* dialog) {
  std::string problem;
  const std::optional<ToneMap> map = MapOf(dialog->values, problem);
  gtk_label_set_text(GTK_LABEL(dialog->problem), problem.c_str());
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog->window), GTK_RESPONSE_OK, map.has_value());
  gint x, y, width, height;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &width, &height);
  if (width <= 0 || height <= 0) return;
  const int depth = DepthOf(dialog->drawable);
  const Babl* format = WorkFormat(dialog->drawable, depth);
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * depth / 2);
  GeglBuffer* source = gimp_drawable_get_buffer(dialog->drawable);
  const GeglRectangle area{x, y, width, height};
  gegl_buffer_get(source, &area, 1.0, format, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(source);
  if (map) Recolour(pixels, width, height, depth, *map);
  const Babl* shown = PreviewFormat(dialog->drawable);
  std::vector<guchar> drawn(std::size_t(width) * height * babl_format_get_bytes_per_pixel(shown));
  babl_process(babl_fish(format, shown), pixels.data(), drawn.data(), long{width} * height);
  gimp_preview_draw_buffer(preview, drawn.data(), width * babl_format_get_bytes_per_pixel(shown));
}

void Invalidate(Dialog* dialog) { gimp_preview_invalidate(GIMP_PREVIEW(dialog->preview)); }

void OnColour(GimpColorButton* button, GimpRGB* colour) {
  gimp_color_button_get_color(button, colour);
  Invalidate(static_cast<Dialog*>(g_object_get_data(G_OBJECT(button), "dialog")));
}

void OnStops(GtkEntry* entry, Dialog* dialog) {
  g_strlcpy(dialog->values.stops, gtk_entry_get_text(entry), sizeof dialog->values.stops);
  Invalidate(dialog);
}

void OnStrength(GtkAdjustment* adjustment, Dialog* dialog) {
  dialog->values.strength = gtk_adjustment_get_value(adjustment);
  Invalidate(dialog);
}

// Shows the dialog; true when the user chose OK, with values set.
bool RunDialog(gint32 drawable, Values& values) {
  gimp_ui_init(kBinary, FALSE);
  Dialog dialog;
  dialog.values = values;
  dialog.drawable = drawable;
  dialog.window = gimp_dialog_new("Two-Tone (monocolor)", kBinary, nullptr, GtkDialogFlags(0),
                                  gimp_standard_help_func, kProcedure, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gimp_window_set_transient(GTK_WINDOW(dialog.window));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.window), GTK_RESPONSE_OK);
  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog.window))), box, TRUE,
                     TRUE, 0);

  dialog.preview = gimp_drawable_preview_new_from_drawable_id(drawable);
  gtk_box_pack_start(GTK_BOX(box), dialog.preview, TRUE, TRUE, 0);
  g_signal_connect(dialog.preview, "invalidated", G_CALLBACK(RenderPreview), &dialog);

  GtkWidget* table = gtk_table_new(4, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  const struct {
    const char* label;
    GimpRGB* colour;
  } colours[] = {{"_Bright (for white):", &dialog.values.bright},
                 {"_Dark (for black):", &dialog.values.dark}};
  for (int row = 0; row < 2; ++row) {
    GtkWidget* button = gimp_color_button_new(colours[row].label + 1, 60, 24, colours[row].colour,
                                              GIMP_COLOR_AREA_FLAT);
    gimp_color_button_set_update(GIMP_COLOR_BUTTON(button), TRUE);
    dialog.colours[row] = button;
    g_object_set_data(G_OBJECT(button), "dialog", &dialog);
    g_signal_connect(button, "color-changed", G_CALLBACK(OnColour), colours[row].colour);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row, colours[row].label, 0.0, 0.5, button, 1,
                              TRUE);
  }
  GtkWidget* stops = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(stops), dialog.values.stops);
  gtk_widget_set_tooltip_text(stops,
                              "Empty for the two colours, or the whole map as POSITION:COLOUR,... "
                              "with positions 0 to 255 in order: 0:#201040,96:#b03060,255:#ffe0a0");
  g_signal_connect(stops, "changed", G_CALLBACK(OnStops), &dialog);
  gtk_entry_set_activates_default(GTK_ENTRY(stops), TRUE);  // Return is OK
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 2, "_Stops:", 0.0, 0.5, stops, 2, FALSE);
  GtkObject* strength = gimp_scale_entry_new(GTK_TABLE(table), 0, 3, "St_rength:", 200, 6,
                                             dialog.values.strength, 0, 100, 1, 10, 1, TRUE, 0, 0,
                                             "How much of the new colour, in percent", nullptr);
  g_signal_connect(strength, "value-changed", G_CALLBACK(OnStrength), &dialog);
  dialog.problem = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(dialog.problem), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), dialog.problem, FALSE, FALSE, 0);

  gtk_widget_show_all(dialog.window);
  gtk_widget_grab_focus(stops);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dialog.window)) == GTK_RESPONSE_OK;
  if (ok) values = dialog.values;
  gtk_widget_destroy(dialog.window);
  return ok;
}

void Query() {
  static const GimpParamDef params[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
      {GIMP_PDB_COLOR, const_cast<gchar*>("bright"), const_cast<gchar*>("The colour for white")},
      {GIMP_PDB_COLOR, const_cast<gchar*>("dark"), const_cast<gchar*>("The colour for black")},
      {GIMP_PDB_STRING, const_cast<gchar*>("stops"),
       const_cast<gchar*>("Empty for the two colours, else the whole map as POSITION:COLOUR,... "
                          "with positions 0 to 255 in order, as monocolor --stops takes it "
                          "(0:#201040,96:#b03060,255:#ffe0a0); the colours are then unused")},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("strength"),
       const_cast<gchar*>("How much of the new colour, 0 to 100 percent")},
  };
  gimp_install_procedure(
      kProcedure, "Recolour as a two-tone picture",
      "Each pixel's luminance picks a blend between a bright and a dark colour, or a colour "
      "along a map of stops, exactly as the monocolor command does; alpha is kept.",
      "monocolor", "monocolor", "2027", "Two-Tone (monocolor)\u2026", "RGB*, GRAY*", GIMP_PLUGIN,
      G_N_ELEMENTS(params), 0, params, nullptr);
  gimp_plugin_menu_register(kProcedure, "<Image>/Colors/Map");
}

void Run(const gchar*, gint nparams, const GimpParam* param, gint* nreturn, GimpParam** returned) {
  static GimpParam results[2];
  static std::string message;
  *nreturn = 1;
  *returned = results;
  results[0].type = GIMP_PDB_STATUS;
  auto fail = [&](GimpPDBStatusType status, std::string why) {
    message = std::move(why);
    results[0].data.d_status = status;
    results[1].type = GIMP_PDB_STRING;
    results[1].data.d_string = message.data();
    *nreturn = 2;
  };
  results[0].data.d_status = GIMP_PDB_SUCCESS;
  gegl_init(nullptr, nullptr);

  const auto mode = nparams > 0 ? GimpRunMode(param[0].data.d_int32) : GIMP_RUN_NONINTERACTIVE;
  const gint32 drawable = nparams > 2 ? param[2].data.d_drawable : -1;
  Values values;
  if (mode == GIMP_RUN_NONINTERACTIVE) {
    if (nparams != 7) return fail(GIMP_PDB_CALLING_ERROR, "plug-in-monocolor takes 7 arguments");
    values.bright = param[3].data.d_color;
    values.dark = param[4].data.d_color;
    const char* stops = param[5].data.d_string ? param[5].data.d_string : "";
    if (std::strlen(stops) >= sizeof values.stops)
      return fail(GIMP_PDB_CALLING_ERROR,
                  "stops: longer than " + std::to_string(sizeof values.stops - 1) + " characters");
    g_strlcpy(values.stops, stops, sizeof values.stops);
    values.strength = param[6].data.d_float;
    if (!(values.strength >= 0 && values.strength <= 100)) {
      char given[32];
      g_snprintf(given, sizeof given, "%g", values.strength);
      return fail(GIMP_PDB_CALLING_ERROR,
                  std::string("strength: ") + given + " is not a percentage from 0 to 100");
    }
  } else {
    // Only values of this layout: another build's could be longer.
    if (gimp_get_data_size(kProcedure) == sizeof values) gimp_get_data(kProcedure, &values);
    values.stops[sizeof values.stops - 1] = '\0';
    if (mode == GIMP_RUN_INTERACTIVE && !RunDialog(drawable, values))
      return fail(GIMP_PDB_CANCEL, "cancelled");
  }
  if (!gimp_drawable_is_rgb(drawable) && !gimp_drawable_is_gray(drawable))
    return fail(GIMP_PDB_EXECUTION_ERROR, "Two-Tone works on RGB and grey-scale layers");
  std::string problem;
  const std::optional<ToneMap> map = MapOf(values, problem);
  if (!map) return fail(GIMP_PDB_CALLING_ERROR, problem);
  Apply(drawable, *map);
  if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  if (mode == GIMP_RUN_INTERACTIVE) gimp_set_data(kProcedure, &values, sizeof values);
}

}  // namespace
}  // namespace monocolor

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, monocolor::Query, monocolor::Run};

MAIN()
