/* c_header_test.c -- the reader's header as C, and a C program on the shared library
 *
 *   reader_c_header_test DATABASE
 *
 * Opens the database, reads its first record and prints the first value's
 * display and typed texts; fails on any surprise.
 */
#include <stdio.h>
#include <string.h>

#include "qareader.h"

int main(int argc, char** argv) {
    qareader_options options;
    qareader_database* database = NULL;
    qareader_error error;
    qareader_position position;
    qareader_data data;
    qareader_display shown;
    size_t length = 0;
    const char* display;
    const char* typed;
    char version[32];

    if (argc != 2) return 2;
    /* The library loaded is the one this header describes. */
    snprintf(version, sizeof version, "%d.%d.%d", QAREADER_VERSION_MAJOR, QAREADER_VERSION_MINOR,
             QAREADER_VERSION_PATCH);
    if (strcmp(qareader_version(), version) != 0 ||
        qareader_version_number() != QAREADER_VERSION_MAJOR * 10000 +
                                         QAREADER_VERSION_MINOR * 100 + QAREADER_VERSION_PATCH) {
        return 1;
    }
    qareader_options_init(&options);
    if (qareader_open_path(argv[1], &options, &database, &error) != QAREADER_OK) {
        fprintf(stderr, "%s\n", error.message);
        return 1;
    }
    if (qareader_field_count(database) < 1 || qareader_tell(database, &position) != QAREADER_OK ||
        qareader_next(database) != QAREADER_OK || qareader_record_index(database) != 1) {
        qareader_close(database);
        return 1;
    }
    display = qareader_value_display(database, 0, &length);
    typed = qareader_value_typed(database, 0, NULL);
    if (display == NULL || typed == NULL || strlen(display) != length) {
        qareader_close(database);
        return 1;
    }
    /* The data of the value and the field's display (since 1.3). */
    if (qareader_record_data(database, &data, 1, sizeof data) != 1 ||
        data.type != qareader_value_type(database, 0) ||
        qareader_field_display(database, 0, &shown, sizeof shown) != QAREADER_OK ||
        shown.kind != qareader_field_kind(database, 0) || shown.date_pattern == NULL) {
        qareader_close(database);
        return 1;
    }
    printf("%s: %s (%s, %s)\n", qareader_field_column_name(database, 0), display, typed,
           qareader_kind_name(qareader_field_kind(database, 0)));
    qareader_close(database);
    return 0;
}
