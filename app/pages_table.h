#pragma once
// The pages the program's window shows, each registered by its own library.
namespace zirv {
void register_pages();
}
