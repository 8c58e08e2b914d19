#include "phone/qr.h"

#include <qrencode.h>

#include "base/text.h"

Result<std::string> qrSvg(const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return makeError(400, "This address is too long for a QR code.");
  const int n = code->width, quiet = 4, side = n + 2 * quiet;
  std::string path;
  path.reserve(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (code->data[y * n + x] & 1) path += strf("M%d %dh1v1h-1z", x + quiet, y + quiet);
    }
  }
  QRcode_free(code);
  // crispEdges keeps the modules sharp when the picture is scaled to a size that is not a whole multiple.
  return strf("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">"
              "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
              side, side, side, side) + path + "\"/></svg>\n";
}
