/* text_only_test.c -- the text writers built alone, as the WebAssembly viewer takes them
 *
 * Linked with the text writers and the C interface but none of the part that
 * opens paths and descriptors: a CSV goes to the host's sink as qadump writes
 * it, and the formats that need a file are not there.
 */
#include <stdio.h>
#include <string.h>

#include "qawriter.h"

struct Collected {
    char bytes[256];
    size_t size;
};

static int Collect(void* context, const void* data, size_t size) {
    struct Collected* collected = (struct Collected*)context;
    if (collected->size + size >= sizeof collected->bytes) return 28; /* ENOSPC */
    memcpy(collected->bytes + collected->size, data, size);
    collected->size += size;
    return 0;
}

int main(void) {
    static const char name[] = "Name, \"quoted\"";
    static const char text[] = "=1+2";
    qawriter_options options;
    qawriter_writer* writer = NULL;
    struct Collected collected = {{0}, 0};
    qawriter_sink sink;
    qawriter_column column;
    qareader_value_parts value;
    const char* expected = "\"Name, \"\"quoted\"\"\"\n'=1+2\n";

    if (qawriter_format_available(QAWRITER_FORMAT_CSV) != 1 ||
        qawriter_format_available(QAWRITER_FORMAT_SQLITE) != 0 ||
        qawriter_format_available(QAWRITER_FORMAT_XLSX) != 0) {
        fprintf(stderr, "the formats available are not the text writers'\n");
        return 1;
    }
    qawriter_options_init(&options);
    options.formula_guard = 1;
    column.name = name;
    column.stored_name = name;
    column.field = 0;
    column.kind = QAREADER_KIND_TEXT;
    column.decimals = 0;
    column.grouping = 0;
    column.style = 0;
    if (qawriter_new(&options, NULL, &column, 1, &writer) != QAWRITER_OK) return 1;
    if (qawriter_open_path(writer, "out.csv") != QAWRITER_ERROR_UNAVAILABLE) return 1;
    sink.context = &collected;
    sink.write = Collect;
    value.type = QAREADER_TYPE_TEXT;
    value.reason = 0;
    value.integer = 0;
    value.display = text;
    value.display_length = strlen(text);
    value.typed = text;
    value.typed_length = strlen(text);
    if (qawriter_open_sink(writer, &sink) != QAWRITER_OK ||
        qawriter_write_values(writer, &value, 1, 1) != QAWRITER_OK ||
        qawriter_finish(writer) != QAWRITER_OK) {
        fprintf(stderr, "%s\n", qawriter_error_message(writer));
        qawriter_free(writer);
        return 1;
    }
    qawriter_free(writer);
    if (collected.size != strlen(expected) || memcmp(collected.bytes, expected, collected.size) != 0) {
        fprintf(stderr, "wrote %.*s\n", (int)collected.size, collected.bytes);
        return 1;
    }
    return 0;
}
