// bench_corpus: writes the benchmark's input tree, the same bytes on every
// machine and every run.
//
//   bench_corpus DIR [ENTRIES] [MEGABYTES]
//
// DIR/tree/dNN/NNNNN.ext  about ENTRIES files (default 10000) holding about
//                         MEGABYTES (default 100) of mixed data
// DIR/data.bin            the files' contents concatenated in name order,
//                         which is what `tar -xO` of the tree's tar prints
// DIR/text.bin            MEGABYTES / 2 of prose and source text alone
// DIR/binary.bin          MEGABYTES / 2 of structured binary alone
//
// The mix is what an archive of a project holds: prose and source text
// (compresses about 3:1), structured binary (tables, zero padding, repeated
// records) and incompressible blocks (already compressed media). The
// incompressible stretches make compress(1) emit clear codes, which are the
// restart points of a .Z stream.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// splitmix64: small, fast and fully specified, so the corpus never depends
// on a library's generator.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

// Pseudo-words with a Zipf-like frequency: a few short words are very
// common, most are rare, as in real text.
struct Vocabulary {
    std::vector<std::string> words;
    std::vector<double> cumulative;

    explicit Vocabulary(Rng &rng) {
        static const char consonants[] = "bcdfghjklmnprstvwz";
        static const char vowels[] = "aeiouy";
        double total = 0;
        for (int i = 0; i < 6000; ++i) {
            std::string w;
            const int syllables = 1 + static_cast<int>(rng.Below(i < 100 ? 2 : 4));
            for (int k = 0; k < syllables; ++k) {
                w += consonants[rng.Below(sizeof consonants - 1)];
                w += vowels[rng.Below(sizeof vowels - 1)];
                if (rng.Below(3) == 0) w += consonants[rng.Below(sizeof consonants - 1)];
            }
            words.push_back(w);
            total += 1.0 / (i + 1);
            cumulative.push_back(total);
        }
        for (double &c : cumulative) c /= total;
    }
    const std::string &Pick(Rng &rng) const {
        const double u = rng.Unit();
        size_t lo = 0, hi = cumulative.size() - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (cumulative[mid] < u) lo = mid + 1;
            else hi = mid;
        }
        return words[lo];
    }
};

void Prose(Rng &rng, const Vocabulary &v, size_t size, std::string *out) {
    size_t line = 0;
    bool capital = true;
    while (out->size() < size) {
        std::string w = v.Pick(rng);
        if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        capital = false;
        if (line + w.size() > 72) {
            *out += '\n';
            line = 0;
        } else if (line > 0) {
            *out += ' ';
            ++line;
        }
        *out += w;
        line += w.size();
        const uint32_t r = rng.Below(20);
        if (r == 0) *out += ',';
        else if (r == 1) {
            *out += '.';
            capital = true;
            if (rng.Below(6) == 0) {
                *out += "\n\n";
                line = 0;
            }
        }
    }
    out->resize(size);
}

void Source(Rng &rng, const Vocabulary &v, size_t size, std::string *out) {
    static const char *const keywords[] = {"if (", "for (int i = 0; i < ", "return ", "while (",
                                           "const ", "static ", "uint32_t ", "void ", "struct ",
                                           "} else {", "break;", "++"};
    int depth = 0;
    while (out->size() < size) {
        out->append(static_cast<size_t>(depth) * 4, ' ');
        const uint32_t r = rng.Below(10);
        if (r < 3 && depth < 5) {
            *out += keywords[rng.Below(4)];
            *out += v.Pick(rng) + "_" + v.Pick(rng) + ") {\n";
            ++depth;
        } else if (r < 5 && depth > 0) {
            *out += "}\n";
            --depth;
        } else if (r < 6) {
            *out += "// " + v.Pick(rng) + " " + v.Pick(rng) + " " + v.Pick(rng) + "\n";
        } else {
            *out += keywords[4 + rng.Below(8)];
            *out += v.Pick(rng) + " = " + v.Pick(rng) + "(" + std::to_string(rng.Below(1000)) + ");\n";
        }
    }
    out->resize(size);
}

void Binary(Rng &rng, size_t size, std::string *out) {
    while (out->size() < size) {
        switch (rng.Below(4)) {
        case 0: { // a table of slowly growing little-endian integers
            uint32_t x = rng.Below(1 << 20);
            for (int i = 0, n = 64 + static_cast<int>(rng.Below(512)); i < n; ++i) {
                x += rng.Below(64);
                out->append(reinterpret_cast<const char *>(&x), 4);
            }
            break;
        }
        case 1: // padding
            out->append(64 + rng.Below(2048), '\0');
            break;
        case 2: { // fixed-size records with a few varying fields
            char record[32];
            for (char &c : record) c = static_cast<char>(rng.Below(4) == 0 ? rng.Below(256) : 0);
            for (int i = 0, n = 16 + static_cast<int>(rng.Below(128)); i < n; ++i) {
                record[rng.Below(sizeof record)] = static_cast<char>(rng.Below(16));
                out->append(record, sizeof record);
            }
            break;
        }
        default: // code-like bytes from a small alphabet
            for (int i = 0, n = 256 + static_cast<int>(rng.Below(2048)); i < n; ++i) {
                static const uint8_t ops[] = {0x48, 0x89, 0x8b, 0xe8, 0xc3, 0x0f, 0x85, 0x74,
                                              0x83, 0xc4, 0x5d, 0x55, 0x31, 0xc0, 0xff, 0x00};
                *out += static_cast<char>(rng.Below(3) == 0 ? rng.Below(256) : ops[rng.Below(16)]);
            }
        }
    }
    out->resize(size);
}

void Random(Rng &rng, size_t size, std::string *out) {
    while (out->size() < size) {
        const uint64_t x = rng.Next();
        out->append(reinterpret_cast<const char *>(&x), 8);
    }
    out->resize(size);
}

bool WriteFile(const std::string &path, const std::string &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bool MakeDir(const std::string &path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_corpus DIR [ENTRIES] [MEGABYTES]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int entries = argc > 2 ? std::atoi(argv[2]) : 10000;
    const double megabytes = argc > 3 ? std::atof(argv[3]) : 100;
    if (entries < 1 || megabytes <= 0) return 2;

    Rng rng{20210304};
    const Vocabulary vocabulary(rng);

    // Sizes: log-uniform from 16 bytes to 64 KiB, plus one large file in
    // every 500; then scaled so that the total comes near the target.
    std::vector<double> sizes(static_cast<size_t>(entries));
    double total = 0;
    for (int i = 0; i < entries; ++i) {
        double s = 16.0 * std::exp(rng.Unit() * std::log(65536.0 / 16.0));
        if (i % 500 == 250) s = 1.0e6 + rng.Unit() * 1.0e6;
        sizes[static_cast<size_t>(i)] = s;
        total += s;
    }
    const double scale = megabytes * 1048576.0 / total;

    const std::string tree = dir + "/tree";
    if (!MakeDir(dir) || !MakeDir(tree)) {
        std::perror(tree.c_str());
        return 1;
    }
    FILE *all = std::fopen((dir + "/data.bin").c_str(), "wb");
    if (!all) {
        std::perror("data.bin");
        return 1;
    }
    static const char *const extensions[] = {".txt", ".c", ".bin", ".jpg"};
    const int perDir = 100;
    std::string data;
    for (int i = 0; i < entries; ++i) {
        const size_t size = static_cast<size_t>(sizes[static_cast<size_t>(i)] * scale);
        // By bytes, roughly: 40% prose, 20% source, 25% binary, 15% random.
        const uint32_t r = rng.Below(100);
        const int kind = r < 40 ? 0 : r < 60 ? 1 : r < 85 ? 2 : 3;
        data.clear();
        data.reserve(size);
        switch (kind) {
        case 0: Prose(rng, vocabulary, size, &data); break;
        case 1: Source(rng, vocabulary, size, &data); break;
        case 2: Binary(rng, size, &data); break;
        default: Random(rng, size, &data); break;
        }
        char sub[16], name[32];
        std::snprintf(sub, sizeof sub, "d%02d", i / perDir);
        std::snprintf(name, sizeof name, "%05d%s", i, extensions[kind]);
        const std::string subdir = tree + "/" + sub;
        if (i % perDir == 0 && !MakeDir(subdir)) {
            std::perror(subdir.c_str());
            return 1;
        }
        if (!WriteFile(subdir + "/" + name, data) ||
            std::fwrite(data.data(), 1, data.size(), all) != data.size()) {
            std::perror(name);
            return 1;
        }
    }
    if (std::fclose(all) != 0) {
        std::perror("data.bin");
        return 1;
    }

    // One kind of data per file, for the decoder's rows by kind; a seed of
    // their own keeps the tree the same bytes as before they existed.
    Rng kinds{20261224};
    const size_t half = static_cast<size_t>(megabytes * 1048576.0 / 2);
    std::string text, binary, piece;
    while (text.size() < half) {
        piece.clear();
        const size_t size = 4096 + kinds.Below(65536);
        if (kinds.Below(3) == 0) Source(kinds, vocabulary, size, &piece);
        else Prose(kinds, vocabulary, size, &piece);
        text += piece;
    }
    text.resize(half);
    Binary(kinds, half, &binary);
    if (!WriteFile(dir + "/text.bin", text) || !WriteFile(dir + "/binary.bin", binary)) {
        std::perror("text.bin, binary.bin");
        return 1;
    }
    return 0;
}
