// xlsx_cut_writer.cpp -- writes a workbook of texts longer than a cell holds
//
// A stored text fits in one block, so no database holds one this long; the
// workbook writer is driven directly.  xlsx_cut_writer OUT.xlsx writes one
// text column of three records and prints the writer's warnings.
#include <cstdio>
#include <string>
#include <vector>

#include "writers.h"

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

    qadump::WriterSettings settings;
    settings.table_name = "cut";
    std::unique_ptr<qadump::RecordWriter> writer = qadump::MakeXlsxWriter(argv[1], settings);
    if (writer == nullptr) return 77;
    qadump::Column column;
    column.name = column.stored_name = "A";
    column.text = true;
    if (!writer->Begin({column})) return 1;
    qadump::RecordValues record;
    for (const std::string& text : texts) {
        record.Reset(1);
        record.at(0).type = QAREADER_TYPE_TEXT;
        record.at(0).display = text;
        if (!writer->Accept(record)) return 1;
    }
    if (!writer->Finish()) {
        std::fprintf(stderr, "%s\n", writer->error().c_str());
        return 1;
    }
    for (const std::string& line : writer->warnings()) std::printf("%s\n", line.c_str());
    return 0;
}
