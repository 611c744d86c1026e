#pragma once
// The file exports the program offers, in the window and on the command line.
// The program does not link the libraries that make them: each export loads
// its library the first time it runs.
namespace zirv {
void register_exports();
}
