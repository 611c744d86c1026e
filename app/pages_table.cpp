/*
 * Maps page keys to the libraries that build them and puts off loading a library until one of its
 * pages is built. register_pages() fills the host's page list with LazyPage factories. When one is
 * called, it looks its own key up in that same list and, if it still finds a lazy factory, runs
 * the library's registration function and looks again. The host's list is the state both sides
 * share: the library has to replace the entry there, or the call throws.
 */
#include "pages_table.h"

#include "core/errors.h"

namespace zirv {

namespace host = hzn::ui::host;

namespace {

// The factory a key has until its library is loaded.
struct LazyPage {
    QString library;
    QString key;

    // The factory registered for the key now (empty when none).
    host::PageFactory registered() const {
        for (const auto& info : host::registered_pages())
            if (info.key == key) return info.make;
        return {};
    }

    QWidget* operator()(host::Controller* ctl, host::Host* main) const {
        host::PageFactory make = registered();
        if (!make || is_lazy(make)) {
            // Its library is not loaded yet, or was loaded by another road
            // (linked, or a dependency of another page library) without
            // registering its pages.
            const QByteArray entry = register_entry(library);
            host::library_function<void (*)()>(library, entry.constData())();
            make = registered();
        }
        // A factory that is still lazy must not be called below: it would land here again, without
        // end.
        if (!make || is_lazy(make))
            throw hzn::Error(QStringLiteral("Zirv could not load one of its libraries: ") + host::library_file(library) +
                             QStringLiteral(" has no page \"") + key + QStringLiteral("\""));
        return make(ctl, main);
    }
};

}  // namespace

const std::vector<PageLibrary>& page_libraries() {
    static const std::vector<PageLibrary> table = {
        {"ui_matrix_editor", {"matrix"}},
        {"ui_risk_charts", {"profile"}},
        {"ui_safeguard_panel", {"safeguards"}},
        {"ui_setup_panes", {"basis", "team", "docs", "registers"}},
        {"ui_config_panes", {"columns", "lists"}},
        {"ui_worksheet", {"worksheet"}},
        {"ui_markup", {"markup"}},
        {"ui_action_board", {"recs", "dashboard"}},
        {"ui_nodes", {"nodes"}},
        {"ui_review_panes", {"lopa", "qa", "history"}},
    };
    return table;
}

// For example, "ui_nodes" gives "hzn_ui_nodes_register_pages".
QByteArray register_entry(const QString& library) {
    return QByteArrayLiteral("hzn_") + library.toLatin1() + QByteArrayLiteral("_register_pages");
}

host::PageFactory lazy_page(const QString& library, const QString& key) { return LazyPage{library, key}; }

// target() gives null unless the function holds exactly a LazyPage, so an empty factory counts as
// not lazy; callers test for empty themselves.
bool is_lazy(const host::PageFactory& make) { return make.target<LazyPage>() != nullptr; }

void register_pages() {
    for (const PageLibrary& lib : page_libraries())
        for (const char* k : lib.keys) {
            const QString key = QString::fromLatin1(k);
            host::register_page(key, host::page_title(key), lazy_page(QString::fromLatin1(lib.name), key));
        }
}

void wait_for_drawing_workers(int ms) {
    if (auto wait = host::loaded_library_function<bool (*)(int)>(QStringLiteral("ui_markup"),
                                                                  "hzn_ui_markup_wait_for_workers"))
        wait(ms);
}

}  // namespace zirv
