#pragma once
// The file exports the program offers, in the window and on the command line.
namespace zirv {
void register_exports();
}
