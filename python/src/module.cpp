// The Python module's native half: numpy arrays as image views, colours and
// precisions as the command takes them, and one file's work as the command
// does it. The package's Python half adds Pillow images and the defaults.
#include <monocolor/dib_pixels.h>
#include <monocolor/equalize.h>
#include <monocolor/imageio/colour_space.h>
#include <monocolor/options.h>
#include <monocolor/pipeline/recolour.h>
#include <monocolor/presets.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/user_values.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace monocolor {
namespace {

// A name and its layout, in the order messages list them.
struct LayoutName {
  const char* name;
  PixelLayout layout;
};
constexpr LayoutName kLayouts[] = {{"RGB", PixelLayout::RGB},
                                   {"RGBA", PixelLayout::RGBA},
                                   {"BGR", PixelLayout::BGR},
                                   {"BGRA", PixelLayout::BGRA}};

PixelLayout LayoutOf(const std::string& name) {
  // Names are compared exactly, so "rgb" in small letters is refused.
  for (const LayoutName& each : kLayouts)
    if (name == each.name) return each.layout;
  throw py::value_error("layout: '" + name + "' is not RGB, RGBA, BGR or BGRA");
}

Precision PrecisionOf(const std::string& name) {
  // An unknown name comes back as an empty optional, which becomes a ValueError in Python.
  if (const auto precision = ParsePrecision(name)) return *precision;
  throw py::value_error("precision: '" + name + "' is not single, double or extended");
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// A whole number: an int, or what stands for one (a numpy integer), beyond
// the range of long long taken as its least or most; false for anything
// else, bools included.
bool WholeNumberOf(const py::handle& value, long long& number) {
  // A Python bool is an int as well and would pass the index check as 0 or 1, so it is turned away
  // first.
  if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) return false;
  // PyNumber_Index returns a new reference, which the object takes over and releases at the end.
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  // The value's own __index__ may raise; its exception goes on to the caller unchanged.
  if (!index) throw py::error_already_set();
  int overflow = 0;
  number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow the call returns -1 and raises nothing. With the nearest limit in its place,
  // 10**30 fails a range check as too large and not as below 0.
  if (overflow != 0)
    number = overflow < 0 ? std::numeric_limits<long long>::min()
                          : std::numeric_limits<long long>::max();
  return true;
}

// A whole number from least to most (most the largest long long: no upper
// bound), else a TypeError or a ValueError naming it and the range.
long long WholeNumberIn(const py::handle& value, const std::string& name, long long least,
                        long long most = std::numeric_limits<long long>::max()) {
  long long number;
  if (!WholeNumberOf(value, number))
    throw py::type_error(name + ": a whole number, not " + TypeName(value));
  if (number < least || number > most)
    throw py::value_error(
        name + ": " + py::str(value).cast<std::string>() + " is not a whole number from " +
        std::to_string(least) +
        (most == std::numeric_limits<long long>::max() ? " on" : " to " + std::to_string(most)));
  return number;
}

// A colour as a string in the command's forms or as an (r, g, b) of whole
// numbers from 0 to 255; with alpha, a map's stop, which may have one (its
// forms, or an (r, g, b, a)).
Rgb ColourOf(const py::handle& value, const std::string& name, std::uint8_t* alpha = nullptr) {
  if (alpha != nullptr) *alpha = 255;
  if (py::isinstance<py::str>(value)) {
    Rgb colour;
    std::string problem;
    if (!(alpha != nullptr ? ParseColour(value.cast<std::string>(), colour, *alpha, problem)
                           : ParseColour(value.cast<std::string>(), colour, problem)))
      throw py::value_error(name + ": " + problem);
    return colour;
  }
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::bytes>(value))
    throw py::type_error(name + ": a colour is a string or an (r, g, b) tuple, not " +
                         TypeName(value));
  const auto channels = value.cast<py::sequence>();
  if (channels.size() != 3 && !(alpha != nullptr && channels.size() == 4))
    throw py::value_error(name + ": an (r, g, b) colour has 3 channels, not " +
                          std::to_string(channels.size()));
  std::uint8_t rgb[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const py::object channel = channels[i];
    long long v;
    if (!WholeNumberOf(channel, v))
      throw py::type_error(name + ": a channel is a whole number from 0 to 255, not " +
                           TypeName(channel));
    if (v < 0 || v > 255)
      throw py::value_error(name + ": " + py::str(channel).cast<std::string>() +
                            (v < 0 ? " is below 0" : " is above 255"));
    rgb[i] = static_cast<std::uint8_t>(v);
  }
  if (alpha != nullptr) *alpha = rgb[3];
  return {rgb[0], rgb[1], rgb[2]};
}

py::tuple TupleOf(Rgb c) { return py::make_tuple(c.r, c.g, c.b); }

// A percentage from 0 to 100, as --strength takes it, as its text.
std::string PercentText(const py::handle& percent, const std::string& name) {
  if (py::isinstance<py::bool_>(percent) ||
      !(py::isinstance<py::int_>(percent) || py::isinstance<py::float_>(percent)))
    throw py::type_error(name + ": a percentage, not " + TypeName(percent));
  const double value = percent.cast<double>();
  if (!(value >= 0 && value <= 100))
    throw py::value_error(name + ": " + py::repr(percent).cast<std::string>() +
                          " is not a percentage from 0 to 100");
  // Python's repr of a float is the shortest that reads back as it.
  return py::isinstance<py::int_>(percent) ? py::str(percent).cast<std::string>()
                                           : py::repr(py::float_(value)).cast<std::string>();
}

std::string HexText(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(HexOf(c)));
  return text;
}

// The stops of a map, each a (position, colour) pair, as --stops writes
// them, or the text --stops takes as it is; the order and the count are
// --stops's to check.
std::string StopsText(const py::handle& stops) {
  if (py::isinstance<py::str>(stops)) return stops.cast<std::string>();
  if (!py::isinstance<py::sequence>(stops) || py::isinstance<py::bytes>(stops))
    throw py::type_error(
        "stops: a list of (position, colour) pairs or the text --stops takes, "
        "not " +
        TypeName(stops));
  const auto list = stops.cast<py::sequence>();
  if (list.size() == 0) throw py::value_error("stops: no stop given");
  std::string text;
  std::size_t index = 0;
  for (const py::handle stop : list) {
    const std::string name = "stops[" + std::to_string(index++) + "]";
    if (!py::isinstance<py::sequence>(stop) || py::isinstance<py::str>(stop) || py::len(stop) != 2)
      throw py::value_error(name + ": a stop is a (position, colour) pair");
    const py::object position = stop.cast<py::sequence>()[0];
    long long at;
    if (!WholeNumberOf(position, at) || at < 0 || at > 255)
      throw py::value_error(name + ": the position is a whole number from 0 to 255, not " +
                            py::repr(position).cast<std::string>());
    std::uint8_t alpha;
    const Rgb colour = ColourOf(stop.cast<py::sequence>()[1], name, &alpha);
    char hexAlpha[4] = "";
    if (alpha != 255)
      std::snprintf(hexAlpha, sizeof hexAlpha, "%02X", static_cast<unsigned>(alpha));
    text += (text.empty() ? "" : ",") + std::to_string(at) + ":" + HexText(colour) + hexAlpha;
  }
  return text;
}

// An array's pixels: 8-bit samples, or 16-bit ones in the machine's byte
// order, each row stride bytes after the one before.
struct Pixels {
  // Points into the array's memory without owning it, so the array must outlive the view.
  ImageView view;
  // Bits in a sample, 8 or 16. The view itself does not tell them apart, so the two travel
  // together.
  int depth;
};

std::string DtypeName(int depth) { return depth == 16 ? "uint16" : "uint8"; }

// The array as a view of its pixels: uint8 or uint16, (height, width,
// channels), each row's pixels next to each other, the rows anywhere that
// does not overlap.
Pixels ViewOf(const py::array& array, PixelLayout layout, const char* name, bool written) {
  const std::string prefix = std::string(name) + ": ";
  // The array_t test compares with the machine's own type, so a uint16 array in the other byte
  // order fails it. The kind and item size then pin down unsigned samples of the expected width.
  const bool eight = py::isinstance<py::array_t<std::uint8_t>>(array) &&
                     array.dtype().kind() == 'u' && array.itemsize() == 1;
  const bool sixteen = py::isinstance<py::array_t<std::uint16_t>>(array) &&
                       array.dtype().kind() == 'u' && array.itemsize() == 2;
  if (!eight && !sixteen)
    throw py::type_error(prefix + "the pixels are uint8 or uint16, not " +
                         py::str(array.dtype()).cast<std::string>());
  const py::ssize_t sample = array.itemsize();
  // A layout has one byte a channel at 8 bits, so its bytes per pixel serve as the number of
  // channels at either depth.
  const int channels = BytesPerPixel(layout);
  const char* layoutName = "";
  for (const LayoutName& each : kLayouts)
    if (each.layout == layout) layoutName = each.name;
  if (array.ndim() != 3 || array.shape(2) != channels) {
    std::string shape = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
      shape += (i ? ", " : "") + std::to_string(array.shape(i));
    // A shape of one dimension is written as Python prints it, as in (12,).
    shape += array.ndim() == 1 ? ",)" : ")";
    throw py::value_error(prefix + "a layout of " + layoutName +
                          " takes an array of shape (height, width, " + std::to_string(channels) +
                          "), not " + shape);
  }
  // The view holds its width and height as 32-bit numbers, so larger sides are refused before the
  // casts below.
  constexpr py::ssize_t kMostSide = std::numeric_limits<std::int32_t>::max();
  if (array.shape(0) == 0 || array.shape(1) == 0)
    throw py::value_error(prefix + "the image has no pixels");
  if (array.shape(0) > kMostSide || array.shape(1) > kMostSide)
    throw py::value_error(prefix + "the image is wider or taller than 2147483647 pixels");
  // For RGB in uint16 the steps must be 2 bytes between channels and 6 between pixels. A mirrored
  // array, as from a[:, ::-1], has a negative pixel step and is refused.
  if (array.strides(2) != sample || array.strides(1) != channels * sample)
    throw py::value_error(prefix +
                          "the pixels of a row must lie next to each other, their channels "
                          "in order (make it so with numpy.ascontiguousarray)");
  const std::int64_t rowBytes = std::int64_t{array.shape(1)} * channels * sample;
  // The magnitude counts, as rows flipped with a[::-1] have a negative step and are fine. An array
  // broadcast over its rows has a step of 0 and is refused.
  if (array.shape(0) > 1 && std::abs(std::int64_t{array.strides(0)}) < rowBytes)
    throw py::value_error(prefix + "its rows overlap");
  if (written && !array.writeable()) throw py::value_error(prefix + "the array is read-only");
  // A single row may step by anything: its step is never taken.
  const std::ptrdiff_t stride = array.shape(0) > 1 ? array.strides(0) : rowBytes;
  // Can only fail for 16-bit samples: a step of 601 bytes would put every other row at an odd
  // address.
  if (stride % sample != 0)
    throw py::value_error(prefix + "its rows do not start at whole samples");
  // The view type has no read-only form, so the const is cast away for the source too.
  // RecolourInto writes only through the target, which was checked to be writeable. The pointer is
  // to the first row, also when the step is negative.
  return {{static_cast<std::uint8_t*>(const_cast<void*>(array.data())),
           static_cast<std::int32_t>(array.shape(1)), static_cast<std::int32_t>(array.shape(0)),
           stride, layout},
          sixteen ? 16 : 8};
}

int ThreadsOf(const py::handle& threads) {
  return static_cast<int>(WholeNumberIn(threads, "threads", 1, 1024));
}

// The map's colours, typed as sRGB's, turned into the space of profile (an
// ICC profile's bytes, or None for none) as the command turns them for a
// picture of that profile.
void IntoProfile(ToneMap& map, const py::object& profile) {
  if (profile.is_none()) return;
  if (!py::isinstance<py::bytes>(profile))
    throw py::type_error("icc_profile: bytes, not " + TypeName(profile));
  const std::string bytes = profile.cast<std::string>();
  Rgb colours[kMaxToneStops];
  for (int i = 0; i < map.count; ++i) colours[i] = map.stops[i].colour;
  SrgbColoursIntoProfile({colours, static_cast<std::size_t>(map.count)},
                         {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  for (int i = 0; i < map.count; ++i) map.stops[i].colour = colours[i];
}

// The profile to go with RGB pixels made from a picture of profile, as the
// command's encoders write it: the same for an RGB one, an RGB one with its
// greys for a grey one, nothing (empty) for one of another space.
py::bytes ProfileForRgb(const py::bytes& profile) {
  const std::string bytes = profile;
  const std::vector<std::uint8_t> fitting =
      ProfileForPixels({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, false);
  return py::bytes(reinterpret_cast<const char*>(fitting.data()), fitting.size());
}

// The rows from first up to but not including end. The step is signed, so this holds for flipped
// images too: with a step of -600, row 2 starts 1200 bytes before the first.
ImageView Rows(const ImageView& image, std::int32_t first, std::int32_t end) {
  return {image.pixels + image.stride * first, image.width, end - first, image.stride,
          image.layout};
}

void CopyRows(const ImageView& from, const ImageView& to, std::int32_t first, std::int32_t end,
              int depth) {
  // The layout counts one byte a channel, so 16-bit samples double it: 100 RGB pixels take 300
  // bytes at 8 bits and 600 at 16.
  const auto rowBytes =
      static_cast<std::size_t>(from.width) * BytesPerPixel(from.layout) * (depth / 8);
  // Row by row, since the two views may have different steps; bytes between the rows of the target
  // are left alone.
  for (std::int32_t y = first; y < end; ++y)
    std::memcpy(to.pixels + to.stride * y, from.pixels + from.stride * y, rowBytes);
}

// Recolours from's pixels into to (which may be from itself), both of depth
// bits a sample, with the map, on threads threads. The GIL is released while
// it works.
void RecolourInto(const ImageView& from, const ImageView& to, int depth, const ToneMap& map,
                  Precision precision, int threads) {
  py::gil_scoped_release release;
  if (from.pixels == to.pixels && from.stride == to.stride) {
    if (!ToneMapImageOfDepth(to, depth, map, {precision, Kernel::Auto, threads}))
      throw std::logic_error("the filter refused a checked view");
    return;
  }
  // Each thread copies a band of rows and recolours it in place: one call
  // of the filter a band, as a call costs some microseconds (it asks the CPU
  // for its kernel), and copying in smaller pieces while they are in the
  // cache measured no faster. A thread that cannot be started leaves its band
  // to this one, which takes the last.
  std::atomic<bool> refused = false;
  // An equalizing map counts the whole picture once, for every band.
  std::vector<std::uint16_t> remap;
  if (map.equalize) {
    std::vector<std::uint64_t> histogram(depth == 16 ? kTable16Size : 256);
    if (!AddLuminanceHistogram(from, depth, precision, histogram))
      throw std::logic_error("the filter refused a checked view");
    remap = EqualizeRemap(histogram);
  }
  auto band = [&](std::int32_t first, std::int32_t end) {
    CopyRows(from, to, first, end, depth);
    if (!ToneMapImageOfDepth(Rows(to, first, end), depth, map, {precision, Kernel::Auto, 1}, remap,
                             first))
      refused = true;
  };
  // Bands of bytes, as the filter's: a small picture is done on this thread.
  const std::int32_t bands = BandsFor(
      from.height, std::int64_t{from.width} * BytesPerPixel(from.layout) * (depth / 8), threads);
  std::vector<std::thread> workers;
  std::int32_t start = 0;
  for (std::int32_t i = 0; i + 1 < bands; ++i) {
    const auto end = static_cast<std::int32_t>(std::int64_t{from.height} * (i + 1) / bands);
    try {
      workers.emplace_back(band, start, end);
    } catch (const std::system_error&) {
      band(start, end);
    }
    start = end;
  }
  band(start, from.height);
  for (std::thread& worker : workers) worker.join();
  if (refused) throw std::logic_error("the filter refused a checked view");
}

void Apply(const py::array& array, const py::array& out, ToneMap map, Precision arithmetic,
           const py::object& threads, const std::string& layout, const py::object& profile) {
  const PixelLayout pixelLayout = LayoutOf(layout);
  const Pixels source = ViewOf(array, pixelLayout, "array", false);
  const Pixels target = ViewOf(out, pixelLayout, "out", true);
  const ImageView &from = source.view, &to = target.view;
  if (target.depth != source.depth)
    throw py::type_error("out: the pixels are " + DtypeName(source.depth) + ", not " +
                         DtypeName(target.depth));
  if (to.width != from.width || to.height != from.height)
    throw py::value_error("out: an array of " + std::to_string(to.height) + " x " +
                          std::to_string(to.width) + " pixels cannot take " +
                          std::to_string(from.height) + " x " + std::to_string(from.width));
  const int count = ThreadsOf(threads);
  IntoProfile(map, profile);
  RecolourInto(from, to, source.depth, map, arithmetic, count);
}

// Each kind of failure as FileError's kind names it.
constexpr std::pair<FailureKind, const char*> kFailureKinds[] = {
    {FailureKind::System, "system"},
    {FailureKind::PixelLimit, "pixel_limit"},
    {FailureKind::NotAPicture, "not_a_picture"},
    {FailureKind::Undecodable, "undecodable"},
    {FailureKind::CutShort, "cut_short"},
    {FailureKind::CannotHold, "cannot_hold"},
    {FailureKind::Changed, "changed"},
    {FailureKind::Exists, "exists"},
    {FailureKind::NoMemory, "no_memory"},
};

std::string KindName(FailureKind kind) {
  for (const auto& [each, name] : kFailureKinds)
    if (each == kind) return name;
  throw std::logic_error("a failure of no kind");
}

// fit as a box of two sides, each at least 1, as --fit writes it.
std::string FitText(const py::handle& fit) {
  std::string text = py::repr(fit).cast<std::string>();
  long long sides[2] = {0, 0};
  const bool pair =
      py::isinstance<py::sequence>(fit) && !py::isinstance<py::str>(fit) && py::len(fit) == 2;
  if (pair) {
    const auto box = fit.cast<py::sequence>();
    for (int i = 0; i < 2; ++i)
      if (!WholeNumberOf(box[i], sides[i]))
        throw py::type_error("fit: a side is a whole number, not " + TypeName(box[i]));
    text = "(" + py::str(box[0]).cast<std::string>() + ", " + py::str(box[1]).cast<std::string>() +
           ")";
  }
  if (!pair || sides[0] < 1 || sides[1] < 1 || sides[0] > INT32_MAX || sides[1] > INT32_MAX)
    throw py::value_error("fit: " + text +
                          " is not a box such as (1920, 1080), each side at least 1");
  return std::to_string(sides[0]) + "x" + std::to_string(sides[1]);
}

// The value of a keyword as the command would be given it, by the row's
// type; none for None, which leaves the option out. A value of the wrong
// kind is a TypeError or a ValueError in Python's words; the rest is for the
// row's effect to check, as the command's.
std::optional<std::string> OptionText(const OptionRow& row, const py::handle& value) {
  const std::string name(row.keyword);
  if (value.is_none()) return std::nullopt;
  const std::string_view type = row.type;
  if (type.empty() || type == "WHEN") {
    // A flag, or a choice of two names whose first is True's.
    if (!py::isinstance<py::bool_>(value))
      throw py::type_error(name + ": True or False, not " + TypeName(value));
    const bool on = value.cast<bool>();
    if (type.empty()) return on ? "true" : "false";
    return std::string(row.values[on ? 0 : 1]);
  }
  if (type == "COLOUR")
    return py::isinstance<py::str>(value) ? value.cast<std::string>()
                                          : HexText(ColourOf(value, name));
  // A number whose default is a word (--quality auto) takes the word too.
  if (type == "N" && !row.defaultText.empty() &&
      !std::isdigit(static_cast<unsigned char>(row.defaultText[0])) &&
      py::isinstance<py::str>(value)) {
    if (value.cast<std::string>() == row.defaultText) return std::string(row.defaultText);
    throw py::type_error(name + ": a whole number or '" + std::string(row.defaultText) +
                         "', not str");
  }
  if (type == "N") {
    // Without an upper bound in Python's words where the row's is beyond
    // what any picture comes near.
    const auto most = row.most > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                          ? std::numeric_limits<long long>::max()
                          : static_cast<long long>(row.most);
    return std::to_string(WholeNumberIn(value, name, static_cast<long long>(row.least), most));
  }
  if (type == "PERCENT") return PercentText(value, name);
  if (type == "MAP") return StopsText(value);
  if (type == "WxH") return FitText(value);
  if (type == "BITS") {
    // The numbers of the row's names, None for its word (the input's).
    std::string numbers;
    for (const std::string_view each : row.values)
      if (std::isdigit(static_cast<unsigned char>(each.front())))
        numbers += std::string(each) + ", ";
    long long bits;
    if (!WholeNumberOf(value, bits))
      throw py::type_error(name + ": " + numbers.substr(0, numbers.size() - 2) + " or None, not " +
                           TypeName(value));
    const std::string text = py::str(value).cast<std::string>();
    if (bits < 0 || numbers.find(std::to_string(bits) + ", ") == std::string::npos)
      throw py::value_error(name + ": " + text + " is not " +
                            numbers.substr(0, numbers.size() - 2) + " or None");
    return std::to_string(bits);
  }
  if (!py::isinstance<py::str>(value))
    throw py::type_error(name + ": a name, not " + TypeName(value));
  return value.cast<std::string>();
}

// The options a keyword of Python's names, through their rows' effects as
// the command's are: into settings, else a ValueError naming the keyword.
// Rows of scope below least are none of Python's there.
OptionTexts GivenOptions(const py::dict& keywords, OptionScope least, const char* function) {
  OptionTexts given;
  for (const auto& [key, value] : keywords) {
    const std::string keyword = py::str(key);
    const OptionRow* row = FindOption(keyword);
    if (row == nullptr || row->keyword != keyword || row->scope < least)
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" +
                           keyword + "'");
    given[static_cast<std::size_t>(row - kOptions)] = OptionText(*row, value);
  }
  return given;
}

// The settings of one file's work for the keywords of function, each a
// row's keyword, checked as the command checks its options.
Settings SettingsOf(const py::dict& keywords, const char* function) {
  const OptionTexts given = GivenOptions(keywords, OptionScope::File, function);
  Settings settings;
  settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (const std::string problem = ApplyFileOptions(given, OptionNaming::Python, settings);
      !problem.empty())
    throw py::value_error(problem);
  return settings;
}

// Whether it was written, whether it failed, the error in Python's words
// when it failed (else the warnings' lines), and of a failure its error
// number (None where the system gave none), its kind and the file it names.
py::tuple OutcomeOf(const Report& report) {
  if (!report.failure)
    return py::make_tuple(report.outcome == Outcome::Written, false, report.lines, py::none(),
                          py::none(), py::none());
  const Failure& failure = *report.failure;
  return py::make_tuple(
      false, true, FailureText(failure, OptionNaming::Python),
      failure.errorNumber != 0 ? py::object(py::int_(failure.errorNumber)) : py::object(py::none()),
      KindName(failure.kind), failure.file);
}

// Recolours a file as the command does, with the options of keywords (each
// a row's keyword): its outcome.
py::tuple RecolourFile(const std::string& src, const std::string& dst, const py::dict& keywords,
                       bool replace, bool makeParents) {
  Settings settings = SettingsOf(keywords, "recolour_file");
  settings.replace = replace;
  settings.makeParents = makeParents;
  Report report;
  {
    py::gil_scoped_release release;
    report = Recolour({src, dst}, settings, settings.threads, {});
  }
  return OutcomeOf(report);
}

// Recolours a file's bytes, from any object of the buffer protocol whose
// bytes lie next to each other, as the command would write them to standard
// output, name standing for them in messages: its outcome, and the bytes
// (None when it failed).
py::tuple RecolourData(const py::buffer& data, const py::dict& keywords, const std::string& name,
                       const char* function) {
  const Settings settings = SettingsOf(keywords, function);
  const py::buffer_info held = data.request();
  py::ssize_t step = held.itemsize;
  for (py::ssize_t i = held.ndim - 1; i >= 0; --i) {
    if (held.shape[i] > 1 && held.strides[i] != step)
      throw py::value_error("data: the bytes of a file must lie next to each other");
    step *= held.shape[i];
  }
  // held keeps the buffer from being resized while the work reads it
  // without the GIL.
  const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(held.ptr),
                                         static_cast<std::size_t>(held.size * held.itemsize));
  std::vector<std::uint8_t> out;
  Report report;
  {
    py::gil_scoped_release release;
    report = RecolourBytes(in, settings, out, name);
  }
  const py::object bytes =
      report.outcome == Outcome::Written
          ? py::object(py::bytes(reinterpret_cast<const char*>(out.data()), out.size()))
          : py::object(py::none());
  return py::make_tuple(OutcomeOf(report), bytes);
}

// Recolours array into out with the options of keywords (the Pixels rows'
// keywords), as function takes them, on threads threads; the colours turned
// into the space of profile (an ICC profile's bytes, or None) unless
// colour_space says "image". A keyword of keywords that is None is left out,
// but for function's first (its stops), which it must have.
void RecolourPixels(const py::array& array, const py::array& out, const py::dict& keywords,
                    const std::string& function, const py::object& threads,
                    const std::string& layout, const py::object& profile) {
  // tone_map's map: its stops, else a preset.
  const bool preset = keywords.contains("preset") && !keywords["preset"].is_none();
  if (keywords.contains("stops") && keywords["stops"].is_none() && !preset) StopsText(py::none());
  PixelChoice choice;
  if (const std::string problem =
          ApplyPixelOptions(GivenOptions(keywords, OptionScope::Pixels, function.c_str()),
                            OptionNaming::Python, choice);
      !problem.empty())
    throw py::value_error(problem);
  const ToneMap map = choice.tone ? *choice.tone : TwoToneMap(choice.bright, choice.dark);
  Apply(array, out, map, choice.precision, threads, layout,
        choice.rawColours ? py::object(py::none()) : profile);
}

// The Python value of a row's default, for the signatures: what leaving the
// keyword out gives.
py::object DefaultOf(const OptionRow& row) {
  const std::string_view type = row.type;
  if (type.empty()) return py::bool_(false);
  if (type == "WHEN") return py::bool_(row.defaultText == row.values[0]);
  if (row.defaultText.empty()) return py::none();
  const std::string text(row.defaultText);
  if (type == "N" || type == "PERCENT" || type == "BITS") {
    // A number's word default is itself (quality="auto"); a depth's is None.
    if (!std::isdigit(static_cast<unsigned char>(text.front())))
      return type == "N" ? py::object(py::str(text)) : py::object(py::none());
    return py::int_(std::stoll(text));
  }
  return py::str(text);
}

// The rows Python takes, in the table's order, each a dict of its keyword,
// type (as --help names it, "" for a flag), the names it takes, its
// default as a Python value, its scope ("pixels" for the colours and the
// tone map, "file" for the rest of one file's work) and its help.
py::list PythonOptions() {
  py::list rows;
  for (const OptionRow& row : kOptions) {
    if (row.scope == OptionScope::Command) continue;
    py::list values;
    for (const std::string_view value : row.values) values.append(std::string(value));
    py::dict each;
    each["keyword"] = std::string(row.keyword);
    each["type"] = std::string(row.type);
    each["values"] = values;
    each["default"] = DefaultOf(row);
    each["scope"] = row.scope == OptionScope::Pixels ? "pixels" : "file";
    each["help"] = std::string(row.help);
    rows.append(each);
  }
  return rows;
}

// Each preset of the table as (name, map, about).
py::list PresetList() {
  py::list list;
  for (const Preset& p : kPresets)
    list.append(py::make_tuple(std::string(p.name), std::string(p.map), std::string(p.about)));
  return list;
}

// The library's exact pass over a 24-bit bottom-up DIB, one pixel at a time:
// what the tests hold the fast path to.
py::bytes ExactPass(const py::bytes& dib, std::int32_t width, std::int32_t height,
                    const py::object& bright, const py::object& dark,
                    const std::string& precision) {
  std::string pixels = dib;
  if (width <= 0 || height <= 0 ||
      static_cast<std::int64_t>(pixels.size()) !=
          DibRowStride(width) * static_cast<std::int64_t>(height))
    throw py::value_error("dib: not a 24-bit DIB of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels");
  // The module's own pass takes its colours as COLORREFs.
  const COLORREF b = ColorRefOf(ColourOf(bright, "bright")), d = ColorRefOf(ColourOf(dark, "dark"));
  const Precision p = PrecisionOf(precision);
  {
    py::gil_scoped_release release;
    MonoColorPass(reinterpret_cast<std::uint8_t*>(pixels.data()), width, height, b, d, p);
  }
  return py::bytes(pixels);
}

}  // namespace
}  // namespace monocolor

PYBIND11_MODULE(_core, m) {
  using namespace monocolor;
  m.doc() = "The native half of monocolor; use the monocolor package.";
  m.def(
      "parse_colour", [](const py::object& colour) { return TupleOf(ColourOf(colour, "colour")); },
      py::arg("colour"));
  m.def("recolour_pixels", &RecolourPixels, py::arg("array"), py::arg("out"), py::arg("keywords"),
        py::arg("function"), py::arg("threads"), py::arg("layout"), py::arg("profile"));
  m.def("profile_for_rgb", &ProfileForRgb, py::arg("profile"));
  m.def("recolour_file", &RecolourFile, py::arg("src"), py::arg("dst"), py::arg("keywords"),
        py::arg("replace"), py::arg("make_parents"));
  m.def(
      "recolour_bytes",
      [](const py::buffer& data, const py::dict& keywords, const std::string& name,
         const std::string& function) {
        return RecolourData(data, keywords, name, function.c_str());
      },
      py::arg("data"), py::arg("keywords"), py::arg("name"), py::arg("function"));
  m.def(
      "format_of_path",
      [](const std::string& path) -> std::optional<std::string> {
        const std::optional<FileFormat> format = FormatOfPath(path);
        if (!format) return std::nullopt;
        return std::string(CodecOf(*format).extensions.front());
      },
      py::arg("path"));
  m.def("options", &PythonOptions);
  m.def("presets", &PresetList);
  m.def("_exact_pass", &ExactPass, py::arg("dib"), py::arg("width"), py::arg("height"),
        py::arg("bright"), py::arg("dark"), py::arg("precision"));
  std::vector<std::string> extensions;
  for (const Codec* codec : Codecs())
    for (const std::string_view extension : codec->extensions) extensions.emplace_back(extension);
  m.attr("extensions") = extensions;
  m.attr("colour_forms") = std::string(kColourForms);
  m.attr("version") = std::string(MONOCOLOR_VERSION);
}
