// The spelling check: walking every place of a study through the speller's
// errors and collecting its study words (5,000 beside 10,000 rows, at most
// 2.2 times as much); highlighting a block a second time beside the first
// (at most 0.2 times, the speller's answers being cached); and "Change all"
// over 100 places of a 10,000-row study beside one "Change" (at most 3 times).
// Suggestions for words of 4 to 64 letters, each at most 100 ms.
// Each figure is the median of several runs; the program reports, it never fails.
#include "hzn/spell.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/spell_panel.h"
#include "size_pair.h"
#include "support/builder.h"
#include "support/fake_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextStream>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace hzn;
namespace SP = hzn::ui::spell_panel;

constexpr int RUNS = 7;

double elapsed_ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Fn> double median_ms(Fn&& fn, int runs = RUNS) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        v.push_back(elapsed_ms(t));
    }
    return median(v);
}

void report(const QString& what, double ms, const QString& beside, double ms_beside, double limit) {
    QTextStream out(stdout);
    const double ratio = ms / ms_beside;
    out << what << ": " << ms << " ms; " << beside << ": " << ms_beside << " ms\n";
    out << "ratio " << ratio << " (target at most " << limit << "): " << (ratio <= limit ? "met" : "NOT MET") << "\n";
}

// Answers every dialog at once, so that a run never waits on one.
class QuietPrompter : public ui::prompt::Prompter {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString& title, const QString& text) override {
        QTextStream(stderr) << "warning shown: " << title << ": " << text << "\n";
    }
    void critical(QWidget*, const QString&, const QString&) override {}
};

std::unique_ptr<spell::WordList> copy_of(const spell::WordList& list) {
    return std::make_unique<spell::WordList>(list);
}

// Every place's text through errors, and the study's words, at one size.
struct WalkTimes {
    double errors_ms = 0, words_ms = 0, read_ms = 0;
    int places = 0;
};

WalkTimes walk(const spell::WordList& list, int rows) {
    const auto study = testkit::build_study(bench::page_plan(rows));
    const auto pl = spell::places(study);
    spell::Speller sp(copy_of(list));
    sp.set_extra(spell::study_words(*study));
    std::size_t found = 0;
    auto all = [&] {
        for (const auto& p : pl) found += sp.errors(p.get()).size();
    };
    all();   // the words asked once, as in a long session
    WalkTimes t;
    t.places = int(pl.size());
    t.errors_ms = median_ms(all);
    std::size_t n = 0;
    t.read_ms = median_ms([&] {
        for (const auto& p : pl) n += std::size_t(p.get().size());
    });
    t.words_ms = median_ms([&] { n += std::size_t(spell::study_words(*study).size()); });
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(n);
    return t;
}

void bench_walk(const spell::WordList& list) {
    const WalkTimes small = walk(list, 5000);
    const WalkTimes large = walk(list, 10000);
    report(QStringLiteral("errors over every place, 10000 rows (%1 places)").arg(large.places), large.errors_ms,
           QStringLiteral("5000 rows (%1 places)").arg(small.places), small.errors_ms, 2.2);
    report(QStringLiteral("reading every place's text alone, 10000 rows"), large.read_ms,
           QStringLiteral("5000 rows"), small.read_ms, 2.2);
    report(QStringLiteral("study_words, 10000 rows"), large.words_ms, QStringLiteral("5000 rows"), small.words_ms,
           2.2);
}

// One block of 400 distinct words from the word list, with a few
// misspellings, highlighted by a fresh speller and then again: the first time
// asks the speller about every word, the second finds every answer cached.
void bench_highlight(const spell::WordList& list) {
    QFile f(spell::WordList::folder() + QStringLiteral("/en.tsv"));
    if (!f.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = f.readAll().split('\n');
    QStringList words;
    const qsizetype step = std::max<qsizetype>(1, lines.size() / 400);
    for (qsizetype k = 0; k < lines.size() && words.size() < 400; k += step) {
        const QString w = QString::fromUtf8(lines[k].left(lines[k].indexOf('\t')));
        if (!w.isEmpty()) words << w;
    }
    words << QStringLiteral("the pmup leeks and the vlave sticks");
    const QString block = words.join(QLatin1Char(' '));
    std::vector<double> first, second;
    for (int r = 0; r < RUNS; ++r) {
        SP::SpellService service(nullptr, std::make_unique<spell::Speller>(copy_of(list)));
        service.ready();
        QTextEdit edit;
        edit.setPlainText(block);
        auto* h = qobject_cast<SP::Highlighter*>(service.attach(&edit));
        if (!h) return;
        const QTextBlock b = edit.document()->firstBlock();
        QElapsedTimer t;
        t.start();
        h->rehighlightBlock(b);
        first.push_back(elapsed_ms(t));
        t.restart();
        h->rehighlightBlock(b);
        second.push_back(elapsed_ms(t));
    }
    report(QStringLiteral("highlighting a block again (%1 characters)").arg(block.size()), median(second),
           QStringLiteral("the first time"), median(first), 0.2);
}

// "Change all" over 100 places of a 10,000-row study beside one "Change",
// through the dialog with the window's real undo controller.
void bench_change(const spell::WordList& list) {
    const auto study = testkit::build_study(bench::page_plan(10000));
    ui::controller::StudyController ctl;
    ctl.set_document(study, QString(), {});
    testing::FakeHost host(&ctl);
    SP::SpellService service(&host, std::make_unique<spell::Speller>(copy_of(list)));
    SP::SpellDialog dlg(&host, &service);
    const int n = int(dlg.places.size());
    std::vector<int> planted;
    for (int k = 0; k < 100; ++k) planted.push_back(int(std::int64_t(k) * n / 100));
    auto plant = [&] {
        for (int k : planted) dlg.places[std::size_t(k)].set(QStringLiteral("the pmup stops"));
        dlg.i = planted.front();
        dlg.offset = 0;
        dlg.next_error();
    };
    auto ready = [&] { return dlg.current && dlg.current->word == QStringLiteral("pmup") && dlg.sugg->currentItem(); };

    plant();
    std::vector<double> one;
    for (int r = 0; r < RUNS && ready(); ++r) {
        QElapsedTimer t;
        t.start();
        dlg.change();
        one.push_back(elapsed_ms(t));
    }
    std::vector<double> all;
    for (int r = 0; r < RUNS; ++r) {
        plant();
        if (!ready()) break;
        QElapsedTimer t;
        t.start();
        dlg.change_all();
        all.push_back(elapsed_ms(t));
    }
    if (one.empty() || all.empty()) {
        QTextStream(stdout) << "change: the planted word was not found; skipped\n";
        return;
    }
    int left = 0;
    for (int k : planted) left += dlg.places[std::size_t(k)].get().contains(QStringLiteral("pmup"));
    report(QStringLiteral("Change all over 100 places, 10000 rows (%1 places, %2 left unchanged)").arg(n).arg(left),
           median(all), QStringLiteral("one Change"), median(one), 3.0);
}

// Suggestions for a misspelt word of 4, 20, 40 and 64 letters (the menu
// waits for them): each at most 100 ms, and the longest beside the shortest.
void bench_suggest(const spell::WordList& list) {
    const spell::Speller sp(copy_of(list));
    const QString letters = QStringLiteral("internationalisationcounterrevolutionariesoverpressurisation");
    QTextStream out(stdout);
    double first = 0, last = 0;
    for (int len : {4, 20, 40, 64}) {
        QString word = letters.repeated(2).left(len);
        std::swap(word[1], word[2]);
        qsizetype n = 0;
        const double ms = median_ms([&] { n += sp.suggest(word).size(); });
        benchmark::DoNotOptimize(n);
        if (len == 4) first = ms;
        last = ms;
        out << "suggest for " << len << " letters: " << ms << " ms (target at most 100 ms): "
            << (ms <= 100 ? "met" : "NOT MET") << "\n";
    }
    out << "suggest for 64 letters beside 4 letters: ratio " << (first > 0 ? last / first : 0.0) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QuietPrompter quiet;
    ui::prompt::install(&quiet);
    const auto list = spell::WordList::open(QStringLiteral("en"));
    if (!list) {
        QTextStream(stdout) << "The word list " << spell::WordList::folder()
                            << "/en.tsv is missing (build spell_data; package scowl): skipped\n";
        ui::prompt::install(nullptr);
        return 0;
    }
    bench_suggest(*list);
    bench_walk(*list);
    bench_highlight(*list);
    bench_change(*list);
    ui::prompt::install(nullptr);
    benchmark::Shutdown();
    return 0;
}
