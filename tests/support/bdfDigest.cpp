// bdf-digest FILE: what a test compares of a BDF+ file, read with EDFlib
// alone: the number of signals and of samples per signal, then for each
// signal its label and the sum of its digital samples, one per line. The
// status is 1, with EDFlib's error code, when the file does not open.
#include <edflib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The label without the blanks that pad it to 16 characters.
std::string trimmed(const char* label)
{
    std::string text(label);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: bdf-digest FILE\n", stderr);
        return 2;
    }
    edf_hdr_struct header{};
    if (edfopen_file_readonly(argv[1], &header, EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) {
        std::fprintf(stderr, "bdf-digest: %s does not open: EDFlib error %d\n", argv[1], header.filetype);
        return 1;
    }
    std::printf("signals %d\n", header.edfsignals);
    std::printf("samples %lld\n", header.edfsignals > 0 ? header.signalparam[0].smp_in_file : 0LL);
    for (int s = 0; s < header.edfsignals; ++s) {
        std::vector<int> values(static_cast<size_t>(header.signalparam[s].smp_in_file));
        if (edfread_digital_samples(header.handle, s, static_cast<int>(values.size()), values.data()) !=
            static_cast<int>(values.size())) {
            std::fprintf(stderr, "bdf-digest: %s: signal %d reads short\n", argv[1], s + 1);
            return 1;
        }
        long long sum = 0;
        for (const int v : values) {
            sum += v;
        }
        std::printf("%s %lld\n", trimmed(header.signalparam[s].label).c_str(), sum);
    }
    edfclose_file(header.handle);
    return 0;
}
