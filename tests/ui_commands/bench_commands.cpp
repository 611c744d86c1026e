// One enablement pass with the worksheet current and one consequence row
// selected, on a study of 100 and of 10,000 worksheet rows; prints the times
// and the ratio (10,000 / 100), which should stay at most 1.5.
#include "size_pair.h"
#include "support/bench_controller.h"
#include "support/builder.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/page_ops.h"

#include <QApplication>
#include <QMainWindow>
#include <QStackedWidget>
#include <algorithm>
#include <cstdio>

namespace {

using namespace hzn;

// The worksheet as the pass asks it: one consequence of the study selected.
class Sheet : public QWidget, public ui::Page, public ui::WorksheetCommands {
public:
    // Has to be set before the first pass: _selected_consequences() wraps it in a list of one
    // without a check, so while it is empty that list holds one null pointer instead of no rows.
    model::Ptr<model::Consequence> picked;
    void reload() override {}
    void rebuild(const QString&, const QString&) override {}
    void cut_rows() override {}
    void copy_rows(bool) override {}
    void paste_rows() override {}
    QString duplicate() override { return {}; }
    void delete_() override {}
    void insert_rows() override {}
    void move(int) override {}
    void add_items() override {}
    void add_cause() override {}
    void add_consequence() override {}
    void _add_sg() override {}
    void _add_rec() override {}
    void _typical_ipl() override {}
    void copy_recs() override {}
    void paste_recs() override {}
    void copy_safeguards() override {}
    void paste_safeguards() override {}
    void mark_no_cause() override {}
    void toggle_loc() override {}
    void lopa_for_row() override {}
    std::vector<model::Ptr<model::LopaScenario>> send_selected_to_lopa() override { return {}; }
    void park_cell() override {}
    void set_wrap(bool) override {}
    void set_panel(bool) override {}
    void set_grid(bool) override {}
    bool show_grid() const override { return true; }
    void zoom(int) override {}
    void set_filter(const QString&) override {}
    // A kind has to be given here. Without one the pass skips the question for the selected
    // consequences, and the benchmark would time less work than a selected row causes.
    std::optional<QString> selection_kind() const override { return QStringLiteral("consequence"); }
    std::vector<model::Ptr<model::Consequence>> _selected_consequences() const override { return {picked}; }
    bool can_paste() const override { return true; }
    QString current_method() const override { return QStringLiteral("hazop"); }
    int method_tab() const override { return 0; }
    void set_method_tab(int) override {}
    QWidget* editor_area() const override { return nullptr; }
};

class BenchHost : public QMainWindow, public ui::Host {
public:
    // Qt's parent ownership covers both raw pointers: setCentralWidget() gives the stack to the
    // window and addWidget() gives the sheet to the stack, so nothing is deleted by hand.
    explicit BenchHost(ui::Controller* c) : ctl_(c), stack_(new QStackedWidget) {
        setCentralWidget(stack_);
        sheet = new Sheet;
        stack_->addWidget(sheet);
        // Registered under the key that current_key() returns, so the page map, the stack and the
        // fixed key agree that the worksheet is current.
        pages_["worksheet"] = {"Worksheet", sheet};
        stack_->setCurrentWidget(sheet);
    }
    Sheet* sheet;
    QWidget* window_widget() override { return this; }
    ui::Controller* ctl() const override { return ctl_; }
    const ui::host::PageMap& pages() const override { return pages_; }
    QStackedWidget* stack() const override { return stack_; }
    void go(const QString& key) override {
        // A key without a page leaves the current page as it is.
        if (QWidget* w = page(key)) stack_->setCurrentWidget(w);
    }
    void goto_(const QString&) override {}
    void goto_cell(const QString&, const QString&) override {}
    void goto_area(const QString&) override {}
    void open_worksheet(const model::Ptr<model::Node>&) override {}
    void back_to_worksheet() override {}
    void refresh_nav() override {}
    void refresh_sessions() override {}
    void worksheet_layout_changed() override {}
    QWidget* active_sheet() const override { return sheet; }
    bool choose_project_folder() override { return false; }
    void open_project_folder() override {}
    QString current_key() const override { return QStringLiteral("worksheet"); }
    void new_file() override {}
    void new_from_template() override {}
    void open_file() override {}
    void open_demo() override {}
    void save_file() override {}
    void save_as() override {}
    void save_today_copy() override {}
    void save_template() override {}
    void show_on_pid() override {}
    void _shortcuts() override {}
    void _about() override {}
    void show_legal() override {}
    void show_open_source() override {}
    void _contact_support() override {}
    bool close() override { return true; }
    void export_(const QString&) override {}
    void set_daily_mode(const QString&) override {}
    void _session_changed(int) override {}
    void _settle_canvas() override {}
    void show_status(const QString&, int) override {}

private:
    ui::Controller* ctl_;
    ui::host::PageMap pages_;
    QStackedWidget* stack_;
};

// The counts are per parent, so the rows multiply: 5 nodes x 5 items x 2 causes x 2 consequences
// make 100, and 50 x 10 x 5 x 4 make 10,000. Every count has to be at least 1, because back() is
// called below on each level.
double measure(int nodes, int items, int causes, int consequences) {
    testkit::BuildSpec plan;
    plan.nodes = nodes;
    plan.items = items;
    plan.causes = causes;
    plan.consequences = consequences;
    auto study = testkit::build_study(plan);
    testkit::BenchController ctl(study);
    // The centre refers to the host and the host to the controller, so they are declared in that
    // order and destroyed in reverse, the centre first.
    BenchHost host(&ctl);
    // The last row of the study: a pass that searched for it from the front would cross all the
    // others, and the ratio would show it.
    host.sheet->picked = study->nodes.back()->items.back()->causes.back()->consequences.back();
    ui::commands::CommandsMixin centre(host);
    centre.build_commands();
    // The study, the window and the commands are built before this call, so the timing covers
    // update_actions() alone.
    const double best = bench::best_ms([&] { centre.update_actions(); }, 20);
    std::printf("%6d rows: one enablement pass %.3f ms\n", testkit::row_count(plan), best);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The application object has to exist before measure() creates a widget. The two calls run
    // left to right, so the line for 100 rows is printed first.
    const double small = measure(5, 5, 2, 2), large = measure(50, 10, 5, 4);
    // The unrounded ratio is compared: 0.020 ms against 0.028 ms gives 1.40 and is met, while
    // 1.504 prints as 1.50 and is still NOT MET.
    std::printf("ratio %.2f (target at most 1.5): %s\n", large / small, large / small <= 1.5 ? "met" : "NOT MET");
    return 0;   // a benchmark reports; it does not fail
}
