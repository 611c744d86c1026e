#pragma once
// The pages the program's window shows, each registered by its own library.
// The program does not link those libraries: every page key is registered at
// start with its title and a factory that loads the page's library the first
// time the page is built.
#include "hzn/ui/host.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace zirv {

// One page library: its module name ("ui_worksheet", the file
// "libzirv_ui_worksheet.so") and the keys its register_pages() registers.
struct PageLibrary {
    const char* name;
    std::vector<const char*> keys;
};
// Every page library of the program, in the order they register.
const std::vector<PageLibrary>& page_libraries();

// The library's function with C linkage that runs its register_pages():
// "hzn_" + the module name + "_register_pages".
QByteArray register_entry(const QString& library);

// The factory of page `key` of `library`: the first time, it loads the library
// and runs its register_pages(), which puts the library's own factories in
// place of these; it then builds the page through the factory the library
// registered.  Throws hzn::Error when the library cannot be loaded or did not
// register the page (the host then shows its placeholder for the page).
hzn::ui::host::PageFactory lazy_page(const QString& library, const QString& key);
// True for a factory lazy_page() made.
bool is_lazy(const hzn::ui::host::PageFactory& make);

// Registers every page of every page library: the title the host gives the
// key, and the factory of lazy_page().
void register_pages();

// Waits up to `ms` milliseconds for the drawing page's renders still running
// in the background (there are none unless its library was loaded).
void wait_for_drawing_workers(int ms);

}  // namespace zirv
