// The symbol's picture through libpng: two palette entries, one bit a pixel.
#include <png.h>

#include "internal/qr/qr.h"

namespace orvane::qr {

namespace {
// Called by libpng for each piece of output. The io pointer is the string given to
// png_set_write_fn, so the picture gathers in memory in order.
void Append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), len);
}
// Has nothing to do, but must be passed: given a null flush function, libpng falls back on its
// stdio one, which takes the io pointer for a FILE.
void Flush(png_structp) {}

// Kept free of objects with destructors: libpng reports errors by longjmp.
bool Write(png_structp png, png_infop info, std::string* out, int side, const png_byte* image, size_t stride) {
  // Has to precede the calls below, since an error in one of them jumps back here and makes the
  // function return false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, Append, Flush);
  png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Entry 0 is white and entry 1 black, so a zeroed image is blank and a set bit is a dark module.
  png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};
  png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) png_write_row(png, const_cast<png_bytep>(image + static_cast<size_t>(y) * stride));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

base::Result<std::string> Code::PNG(int scale) const {
  if (scale < 1) return base::Fail(base::Error::New("qr: scale must be at least 1"));
  // Adds a light margin of four modules on each side. A 21-module symbol at scale 4 is (21 + 8) *
  // 4 = 116 pixels wide, which takes 15 bytes a row.
  const int side = (Size + 8) * scale;
  const size_t stride = static_cast<size_t>(side + 7) / 8;
  std::vector<png_byte> image(stride * static_cast<size_t>(side), 0);
  for (int py = 0; py < side; ++py) {
    int my = py / scale - 4;
    if (my < 0 || my >= Size) continue;
    for (int px = 0; px < side; ++px) {
      int mx = px / scale - 4;
      // The leftmost pixel is the high bit of its byte: px 10 sets 0x20 in byte 1.
      if (mx >= 0 && mx < Size && Modules[my][mx])
        image[static_cast<size_t>(py) * stride + px / 8] |= static_cast<png_byte>(0x80 >> (px % 8));
    }
  }
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info && Write(png, info, &out, side, image.data(), stride);
  // Reached on success and on failure, as Write frees nothing itself.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return base::Fail(base::Error::New("qr: png: encoding failed"));
  return out;
}

}  // namespace orvane::qr
