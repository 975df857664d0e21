// The PXF image codec on one photograph-like full-HD picture (smooth
// gradients, texture and sensor noise from a fixed seed), against the common
// formats on the same pixels:
// - lossless decode against libpng decoding the picture's PNG (level 6), and
//   the sizes of both;
// - lossless encode against libpng's level-6 encode;
// - lossy decode against libjpeg-turbo decoding a 4:2:0 JPEG whose quality
//   is chosen to give about the PSNR of the PXF picture (both printed);
// - lossy encode against the JPEG encode at that quality.
// Every figure and ratio comes from this one run.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "base/decode_context.h"
#include "base/encode_context.h"
#include "base/memory_file.h"
#include "base/processor.h"
#include "codec/kavro_decoder.h"
#include "codec/pxf_encoder.h"
#include "compare.h"
#include "pxf_picture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A row is 1920 * 3 = 5760 bytes, already a multiple of four, so rows follow each other without
// padding. Whole buffers can therefore be compared byte by byte, and the PNG and JPEG row pointers
// can use the same stride as the PXF view.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kStride = kWidth * 3;
constexpr int kRepetitions = 3;
// Ends every registered name after a slash. PairReporter matches two benchmarks by what follows
// the slash, so both sides must carry the same text.
const std::string kSize = "1920x1080";

// ---- the picture --------------------------------------------------------------

const Bytes& Picture() {
  // Built on the first call and shared from then on. Code that needs a mutable pointer for a view
  // takes its own copy, which keeps this one usable as the reference for PSNR and the lossless
  // checks.
  static const Bytes picture = bench::MakePxfPicture(kWidth, kHeight);
  return picture;
}

// The view borrows the pixels: the buffer must hold kStride * kHeight = 6,220,800 bytes and
// outlive every use of the view.
KRW_IMAGE_VIEW ViewOf(uint8_t* pixels) {
  KRW_IMAGE_VIEW view{};
  view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  view.nFormat = KRW_IMAGE_RGB;
  view.ptrPixels = pixels;
  view.nWidth = kWidth;
  view.nHeight = kHeight;
  view.nBitsPerPixel = 24;
  view.nLineBytes = kStride;
  view.nImageBytes = kStride * kHeight;
  return view;
}

double PSNR(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Identical buffers have no error to divide by.
  if (sum == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// ---- PXF ------------------------------------------------------------------------

class MemoryOutput : public KAVROEncodeContext {
 public:
  // Collects the encoder's stream in memory, so no disk time enters the figures. Each call
  // appends, and the full count is returned because the vector has taken every byte.
  MemoryOutput() : KAVROEncodeContext(0x10000) {}
  uint32_t WriteNextData(const void* buffer, uint32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    output.insert(output.end(), bytes, bytes + count);
    return count;
  }
  Bytes output;
};

// One coding variant, from which HeaderOf fills the header for encoder and decoder alike. The
// caches below recognise a Setting by its address, not its contents, so pass the named constants
// themselves and never a copy.
struct Setting {
  const char* name;
  uint32_t version;
  uint32_t transformation;
  int32_t code;
  uint32_t sampling;
};

// The engine's lossless saving (compression 0, 1, 2) and its lossy images
// (LOT) and animation key frames (DCT), both 4:1:1.
constexpr Setting kGamma{"gamma", PXF_VERSION_1, KAVRO_TRANSFORM_LOSSLESS, KAVRO_CODE_GAMMA, 0};
constexpr Setting kHuffman{"huffman", PXF_VERSION_ADAPTIVE, KAVRO_TRANSFORM_LOSSLESS, KAVRO_CODE_HUFFMAN, 0};
constexpr Setting kArithmetic{"arithmetic", PXF_VERSION_ADAPTIVE, KAVRO_TRANSFORM_LOSSLESS, KAVRO_CODE_ARITHMETIC, 0};
constexpr Setting kLot{"lot", PXF_VERSION_1, KAVRO_TRANSFORM_LOT, KAVRO_CODE_GAMMA, KAVRO_SAMPLING_411};
constexpr Setting kDct{"dct", PXF_VERSION_1, KAVRO_TRANSFORM_DCT, KAVRO_CODE_GAMMA, KAVRO_SAMPLING_411};

// Encoder and decoder are both initialised from this header rather than from anything in the
// stream, so a body can be decoded only with the Setting that produced it. Fields not assigned
// here stay zero.
PXF_IMAGE_INFO HeaderOf(const Setting& setting) {
  PXF_IMAGE_INFO header{};
  header.nVersion = setting.version;
  header.nTransformation = setting.transformation;
  header.nCodeType = setting.code;
  header.nFormat = KRW_IMAGE_RGB;
  header.nWidth = kWidth;
  header.nHeight = kHeight;
  header.nBitsPerPixel = 24;
  header.nSampling = setting.sampling;
  header.nBlockingDegree = 3;
  return header;
}

// An empty result means failure; CodedPXF tests for it before decoding.
Bytes EncodePXF(const Setting& setting) {
  const PXF_IMAGE_INFO header = HeaderOf(setting);
  KAVROEncoder encoder;
  MemoryOutput output;
  Bytes pixels = Picture();
  KRW_IMAGE_VIEW view = ViewOf(pixels.data());
  if (encoder.Initialize(&header) != 0 || encoder.EncodeImage(&view, &output, 0) != 0) return {};
  // The vector is a member of a local object, not a local itself, so without std::move the return
  // would copy the whole stream.
  return std::move(output.output);
}

// The decoder and its context are built anew on each call, so their set-up is part of the measured
// time, just as DecodePNG and DecodeJPEG include that of their libraries.
bool DecodePXF(const Setting& setting, const Bytes& body, uint8_t* pixels) {
  const PXF_IMAGE_INFO header = HeaderOf(setting);
  KAVRODecoder decoder;
  if (decoder.Initialize(&header) != 0) return false;
  EMemoryFile file;
  file.Open(body.data(), static_cast<uint32_t>(body.size()));
  // Declared after file, so it is destroyed first and never outlives the file attached to it.
  KAVRODecodeContext context(0x10000);
  context.AttachFile(&file);
  KRW_IMAGE_VIEW view = ViewOf(pixels);
  return decoder.DecodeImage(&view, &context, 0) == 0;
}

struct Coded {
  Bytes body;
  Bytes decoded;
  double psnr = 0;
};

// Encodes and decodes once per setting, then answers from the cache. The returned reference lasts
// until a call with a setting not yet cached, since growing the vector may move its entries.
const Coded& CodedPXF(const Setting& setting) {
  static std::vector<std::pair<const Setting*, Coded>> cache;
  for (const auto& entry : cache)
    if (entry.first == &setting) return entry.second;
  Coded coded;
  coded.body = EncodePXF(setting);
  coded.decoded.resize(Picture().size());
  // A failed decode clears the body too, leaving callers one sign of failure to check. The failure
  // is cached like a success and is not tried again.
  if (!coded.body.empty() && DecodePXF(setting, coded.body, coded.decoded.data()))
    coded.psnr = PSNR(Picture(), coded.decoded);
  else
    coded.body.clear();
  cache.emplace_back(&setting, std::move(coded));
  return cache.back().second;
}

// ---- PNG ------------------------------------------------------------------------

struct PngWriter {
  static void Write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
  }
  // Nothing is buffered here, yet the function must exist: given a null pointer, libpng would fall
  // back on its stdio flush, which takes the io pointer for a FILE.
  static void Flush(png_structp) {}
};

Bytes EncodePNG(const Bytes& pixels, int level) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    rows[y] = const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * kStride);
  // libpng reports errors by jumping back to this point. The vectors are constructed before it, so
  // no jump skips a destructor and the return releases them normally.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWriter::Write, PngWriter::Flush);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The picture is stored blue first, while PNG holds red first. The swap is requested after
  // png_write_info and before the first row, where libpng expects write transformations.
  png_set_bgr(png);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct PngReader {
  const Bytes* data;
  size_t position;
  static void Read(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in DecodePNG, so the copy below never runs
    // past the end of a truncated file.
    if (reader->position + length > reader->data->size()) png_error(png, "read past the end");
    std::memcpy(out, reader->data->data() + reader->position, length);
    reader->position += length;
  }
};

bool DecodePNG(const Bytes& file, uint8_t* pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngReader reader{&file, 0};
  std::vector<png_bytep> rows(kHeight);
  for (int32_t y = 0; y < kHeight; ++y) rows[y] = pixels + static_cast<size_t>(y) * kStride;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, PngReader::Read);
  png_read_info(png, info);
  // The row pointers were laid out for this one size, so the dimensions have to be checked before
  // png_read_image writes through them.
  if (png_get_image_width(png, info) != kWidth || png_get_image_height(png, info) != kHeight) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_bgr(png);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Level 6 is also what PngEncode uses, so the size printed at the end belongs to the same kind of
// file that was timed.
const Bytes& PictureAsPNG() {
  static const Bytes file = EncodePNG(Picture(), 6);
  return file;
}

// ---- JPEG -----------------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: Exit receives a pointer to the manager and casts it back to the
  // enclosing JpegErrors to reach jump. The jump replaces libjpeg's default error_exit, which
  // would end the process.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  static void Exit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
};

Bytes EncodeJPEG(const Bytes& pixels, int quality) {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrors::Exit;
  // A null buffer of size zero makes jpeg_mem_dest allocate its own memory and grow it as needed.
  // Destroying the compressor does not release that memory, so it can still be copied afterwards
  // and has to be freed here.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  // The input description must come before jpeg_set_defaults, which derives the file's colour
  // space from it. The quality must come after, because the defaults include a quality of their
  // own.
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);  // 4:2:0, the integer DCT
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, so the row pointer is recomputed from it
  // on each pass.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<size_t>(info.next_scanline) * kStride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

bool DecodeJPEG(const Bytes& file, uint8_t* pixels) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrors::Exit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header sets a default output colour space and jpeg_start_decompress acts on it, so
  // the choice of blue-first pixels belongs between the two.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (info.output_width != kWidth || info.output_height != kHeight) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * kStride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

struct Jpeg {
  int quality = 0;
  Bytes file;
  double psnr = 0;
};

// The JPEG whose PSNR is nearest to the target's (quality 10 .. 100; PSNR
// grows with the quality, so a bisection finds the crossing).
Jpeg JpegNear(double target) {
  // Scratch space shared by all the trials: each make overwrites it and takes its PSNR at once. A
  // trial that fails keeps a PSNR of 0 and so counts as below any positive target.
  Bytes decoded(Picture().size());
  auto make = [&](int quality) {
    Jpeg jpeg;
    jpeg.quality = quality;
    jpeg.file = EncodeJPEG(Picture(), quality);
    if (!jpeg.file.empty() && DecodeJPEG(jpeg.file, decoded.data())) jpeg.psnr = PSNR(Picture(), decoded);
    return jpeg;
  };
  // Low stays at 10 or at a quality found below the target, high at 100 or at one found to reach
  // it. The first middle is 55; if that falls short, the search goes on in 55 .. 100 with 77. At
  // most seven rounds leave two neighbours.
  int low = 10, high = 100;
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    if (make(middle).psnr < target) low = middle;
    else high = middle;
  }
  // Neither end's Jpeg was kept, and 10 or 100 may never have been tried, so both are made again.
  // On a tie the lower quality wins.
  Jpeg below = make(low), above = make(high);
  return std::fabs(below.psnr - target) <= std::fabs(above.psnr - target) ? below : above;
}

// A search costs up to nine encodes and decodes, so its result is cached by the setting's address.
// The decode and encode benchmarks and the size table thereby all use the same quality for a
// setting.
const Jpeg& JpegFor(const Setting& setting) {
  static std::vector<std::pair<const Setting*, Jpeg>> cache;
  for (const auto& entry : cache)
    if (entry.first == &setting) return entry.second;
  cache.emplace_back(&setting, JpegNear(CodedPXF(setting).psnr));
  return cache.back().second;
}

// ---- benchmarks -------------------------------------------------------------------

void SetPixels(benchmark::State& state) {
  // An item is a pixel, 1920 * 1080 = 2,073,600 per iteration, which makes the rates of all the
  // formats comparable.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void PxfDecode(benchmark::State& state, const Setting* setting) {
  // Fetched before the timed loop, so that a first call's encoding is not measured. The same holds
  // for the PNG and JPEG files below.
  const Coded& coded = CodedPXF(*setting);
  if (coded.body.empty()) {
    state.SkipWithError("the PXF picture could not be made");
    return;
  }
  Bytes pixels(Picture().size());
  for (auto _ : state) {
    if (!DecodePXF(*setting, coded.body, pixels.data())) {
      state.SkipWithError("PXF decode failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  // Checks the last iteration's pixels, outside the timing. Lossy settings are exempt, as their
  // output is expected to differ.
  if (setting->transformation == KAVRO_TRANSFORM_LOSSLESS && pixels != Picture())
    state.SkipWithError("lossless PXF did not give the picture back");
  state.counters["bytes"] = static_cast<double>(coded.body.size());
  SetPixels(state);
}

void PxfEncode(benchmark::State& state, const Setting* setting) {
  const PXF_IMAGE_INFO header = HeaderOf(*setting);
  Bytes pixels = Picture();
  KRW_IMAGE_VIEW view = ViewOf(pixels.data());
  size_t size = 0;
  for (auto _ : state) {
    KAVROEncoder encoder;
    MemoryOutput output;
    // Reserves the raw picture size, so the vector does not reallocate while the stream stays
    // below 6,220,800 bytes.
    output.output.reserve(pixels.size());
    if (encoder.Initialize(&header) != 0 || encoder.EncodeImage(&view, &output, 0) != 0) {
      state.SkipWithError("PXF encode failed");
      return;
    }
    size = output.output.size();
    benchmark::DoNotOptimize(output.output.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  SetPixels(state);
}

void PngDecode(benchmark::State& state) {
  const Bytes& file = PictureAsPNG();
  Bytes pixels(Picture().size());
  for (auto _ : state) {
    if (!DecodePNG(file, pixels.data())) {
      state.SkipWithError("PNG decode failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  if (pixels != Picture()) state.SkipWithError("PNG did not give the picture back");
  state.counters["bytes"] = static_cast<double>(file.size());
  SetPixels(state);
}

void PngEncode(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    Bytes file = EncodePNG(Picture(), 6);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  SetPixels(state);
}

void JpegDecode(benchmark::State& state, const Setting* setting) {
  const Jpeg& jpeg = JpegFor(*setting);
  Bytes pixels(Picture().size());
  for (auto _ : state) {
    if (!DecodeJPEG(jpeg.file, pixels.data())) {
      state.SkipWithError("JPEG decode failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(jpeg.file.size());
  state.counters["quality"] = jpeg.quality;
  SetPixels(state);
}

void JpegEncode(benchmark::State& state, const Setting* setting) {
  // Just the quality is taken from the search; the file itself is encoded again in every
  // iteration.
  const int quality = JpegFor(*setting).quality;
  size_t size = 0;
  for (auto _ : state) {
    Bytes file = EncodeJPEG(Picture(), quality);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  SetPixels(state);
}

// Names are built from a fixed prefix and the setting's name, and main must spell its pairs the
// same way. The settings are passed as pointers, which works because the constants live until the
// program ends, long after this function returns.
void Register() {
  auto add = [](const std::string& name, auto function, auto... arguments) {
    benchmark::RegisterBenchmark((name + "/" + kSize).c_str(), function, arguments...)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  };
  for (const Setting* setting : {&kGamma, &kHuffman, &kArithmetic})
    add(std::string("pxf_lossless_decode_") + setting->name, PxfDecode, setting);
  add("png_decode", PngDecode);
  for (const Setting* setting : {&kLot, &kDct}) {
    add(std::string("pxf_lossy_decode_") + setting->name, PxfDecode, setting);
    add(std::string("jpeg_decode_near_") + setting->name, JpegDecode, setting);
  }
  for (const Setting* setting : {&kLot, &kDct}) {
    add(std::string("pxf_lossy_encode_") + setting->name, PxfEncode, setting);
    add(std::string("jpeg_encode_near_") + setting->name, JpegEncode, setting);
  }
  for (const Setting* setting : {&kGamma, &kHuffman, &kArithmetic})
    add(std::string("pxf_lossless_encode_") + setting->name, PxfEncode, setting);
  add("png_encode", PngEncode);
}

// FNV-1a of a stream or of decoded pixels: equal figures before and after a
// change of the codec show that its output stayed the same.
uint64_t Fingerprint(const Bytes& bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  // The XOR comes before the multiplication, which is the 1a order, and the product wraps modulo
  // 2^64 as the hash intends. An empty stream gives the starting value.
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}

// Draws on the same caches as the benchmarks, so after a full run little is left to compute. If a
// filter left benchmarks out, the missing pictures are coded here.
void PrintSizes() {
  const double png = static_cast<double>(PictureAsPNG().size());
  std::printf("\nSizes of the %s picture (%zu bytes of pixels)\n", kSize.c_str(), Picture().size());
  std::printf("%-34s %12.0f bytes\n", "PNG level 6", png);
  for (const Setting* setting : {&kGamma, &kHuffman, &kArithmetic}) {
    const double pxf = static_cast<double>(CodedPXF(*setting).body.size());
    std::printf("%-34s %12.0f bytes  %.3f of PNG  stream %016llx\n", (std::string("PXF lossless ") + setting->name).c_str(),
                pxf, pxf / png, static_cast<unsigned long long>(Fingerprint(CodedPXF(*setting).body)));
  }
  for (const Setting* setting : {&kLot, &kDct}) {
    const Coded& coded = CodedPXF(*setting);
    // JpegFor asks for the PXF picture of the same setting, which the line above has already
    // cached, so nothing is added to that cache and coded stays valid.
    const Jpeg& jpeg = JpegFor(*setting);
    std::printf("%-34s %12zu bytes  PSNR %.2f dB  stream %016llx  decoded pixels %016llx\n",
                (std::string("PXF lossy ") + setting->name + " 4:1:1").c_str(), coded.body.size(), coded.psnr,
                static_cast<unsigned long long>(Fingerprint(coded.body)),
                static_cast<unsigned long long>(Fingerprint(coded.decoded)));
    std::printf("%-34s %12zu bytes  PSNR %.2f dB\n",
                ("JPEG 4:2:0 quality " + std::to_string(jpeg.quality) + " (near " + setting->name + ")").c_str(),
                jpeg.file.size(), jpeg.psnr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  krwSetupProcessorType(0);
  Register();
  // Each name must match one from Register, without the size suffix. A misspelt one raises no
  // error: PrintPairs just prints the heading with no rows under it.
  std::vector<bench::Pair> pairs;
  for (const Setting* setting : {&kGamma, &kHuffman, &kArithmetic})
    pairs.push_back({std::string("pxf_lossless_decode_") + setting->name, "png_decode"});
  for (const Setting* setting : {&kLot, &kDct})
    pairs.push_back({std::string("pxf_lossy_decode_") + setting->name, std::string("jpeg_decode_near_") + setting->name});
  for (const Setting* setting : {&kLot, &kDct})
    pairs.push_back({std::string("pxf_lossy_encode_") + setting->name, std::string("jpeg_encode_near_") + setting->name});
  for (const Setting* setting : {&kGamma, &kHuffman, &kArithmetic})
    pairs.push_back({std::string("pxf_lossless_encode_") + setting->name, "png_encode"});
  // The result is held back so that the size table is printed first, even when the arguments were
  // rejected and no benchmark ran.
  const int result = bench::RunAndCompare(argc, argv, pairs);
  PrintSizes();
  return result;
}
