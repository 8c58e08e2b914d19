#pragma once
// QR codes for the phone addresses, encoded by libqrencode.
#include <string>

#include "base/result.h"

// An SVG picture of `text` as a QR code (error correction level M, a quiet zone of 4 modules).
Result<std::string> qrSvg(const std::string& text);
