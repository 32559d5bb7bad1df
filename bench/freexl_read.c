/* Reads every cell of every worksheet through FreeXL, for comparison with our reader.
   Prints the wall and CPU milliseconds of open + read and the number of non-empty cells. */
#include <freexl.h>
#include <stdio.h>
#include <time.h>

static double ms(clockid_t c) { struct timespec t; clock_gettime(c, &t); return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }

int main(int argc, char **argv)
{
    const void *h; unsigned int sheets = 0, rows, r, n = 0; unsigned short cols, c, s; FreeXL_CellValue v;
    if (argc != 2) { fprintf(stderr, "usage: freexl_read FILE\n"); return 2; }
    double w0 = ms(CLOCK_MONOTONIC), c0 = ms(CLOCK_PROCESS_CPUTIME_ID);
    if (freexl_open(argv[1], &h) != FREEXL_OK) { fprintf(stderr, "freexl_open failed\n"); return 1; }
    freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets);
    for (s = 0; s < sheets; s++) {
        if (freexl_select_active_worksheet(h, s) != FREEXL_OK || freexl_worksheet_dimensions(h, &rows, &cols) != FREEXL_OK) continue;
        for (r = 0; r < rows; r++) for (c = 0; c < cols; c++)
            if (freexl_get_cell_value(h, r, c, &v) == FREEXL_OK && v.type != FREEXL_CELL_NULL) n++;
    }
    freexl_close(h);
    printf("wall_ms %.1f\ncpu_ms %.1f\ncells %u\n", ms(CLOCK_MONOTONIC) - w0, ms(CLOCK_PROCESS_CPUTIME_ID) - c0, n);
    return 0;
}
