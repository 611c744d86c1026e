// Builds the speller's English word list from SCOWL: one lower-case word, a
// tab and its frequency per line, UTF-8, sorted.  A word's frequency is 100
// less the smallest size class that lists it (the smaller the class, the
// commoner the word).
//   spell_wordlist SCOWL_DIR OUT.tsv
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: spell_wordlist SCOWL_DIR OUT.tsv\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const int classes[] = {10, 20, 35, 40, 50, 55, 60, 70};
    const char* lists[] = {"english-words", "american-words", "british-words", "english-contractions"};
    std::map<std::string, int> best;   // word -> smallest class
    int files = 0;
    for (int cls : classes)
        for (const char* name : lists) {
            QFile f(dir.filePath(QString("%1.%2").arg(name).arg(cls)));
            if (!f.exists()) continue;
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
                return 1;
            }
            ++files;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QString w = QString::fromUtf8(line).trimmed().toLower();
                if (w.isEmpty()) continue;
                const std::string key = w.toStdString();
                auto it = best.find(key);
                if (it == best.end() || cls < it->second) best[key] = cls;
            }
        }
    if (files == 0 || best.empty()) {
        std::fprintf(stderr, "no SCOWL word lists in %s\n", argv[1]);
        return 1;
    }
    QByteArray out;
    for (const auto& [word, cls] : best) {
        out += QByteArray::fromStdString(word);
        out += '\t';
        out += QByteArray::number(100 - cls);
        out += '\n';
    }
    QSaveFile save(QString::fromLocal8Bit(argv[2]));
    if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
