// xlsx_cut_writer.cpp -- writes a workbook of texts longer than a cell holds
//
// A stored text fits in one block, so no database holds one this long; the
// workbook writer is driven through the writer library's interface with
// values made here.  xlsx_cut_writer OUT.xlsx writes one text column of three
// records and prints the writer's warnings.
#include <cstdio>
#include <string>
#include <vector>

#include "qawriter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xlsx_cut_writer OUT.xlsx\n");
        return 2;
    }
    std::string accented;
    for (int i = 0; i < 33000; ++i) accented += "\xC3\xA9";  // U+00E9
    std::string faces;
    for (int i = 0; i < 17000; ++i) faces += "\xF0\x9F\x98\x80";  // U+1F600
    const std::vector<std::string> texts = {accented, faces, std::string(32767, 'a')};

    qawriter_options options;
    qawriter_options_init(&options);
    options.format = QAWRITER_FORMAT_XLSX;
    options.table_name = "cut";
    if (qawriter_format_available(QAWRITER_FORMAT_XLSX) == 0) return 77;
    const qawriter_column column = {"A", "A", 0, QAREADER_KIND_TEXT, 0, 0, 0};
    qawriter_writer* writer = nullptr;
    if (qawriter_new(&options, nullptr, &column, 1, &writer) != QAWRITER_OK) return 1;
    int status = qawriter_open_path(writer, argv[1]);
    for (size_t i = 0; status == QAWRITER_OK && i < texts.size(); ++i) {
        const qareader_value_parts value = {
            QAREADER_TYPE_TEXT, 0, 0, texts[i].data(), texts[i].size(), texts[i].data(),
            texts[i].size()};
        status = qawriter_write_values(writer, &value, 1, i + 1);
    }
    if (status == QAWRITER_OK) status = qawriter_finish(writer);
    if (status != QAWRITER_OK) {
        std::fprintf(stderr, "%s\n", qawriter_error_message(writer));
        qawriter_free(writer);
        return 1;
    }
    for (int i = 0; i < qawriter_warning_count(writer); ++i) {
        qawriter_warning warning;
        if (qawriter_warning_at(writer, i, &warning) == QAWRITER_OK)
            std::printf("%s\n", warning.text);
    }
    qawriter_free(writer);
    return 0;
}
