#pragma once
// Brand colour and support address of the product.
#include <QString>

namespace hzn::brand {

// The brand colour as "#rrggbb": fill of the workbook's header rows and of
// the report's header and band rows.
inline constexpr char GREEN[] = "#1f6f4a";

// The address users write to for help.
inline constexpr char SUPPORT_EMAIL[] = "support@vandrell-global.com";

// GREEN as a 0xRRGGBB number (for writers that take colours as numbers).
unsigned green_rgb();

}  // namespace hzn::brand
