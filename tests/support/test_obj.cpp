// OBJ texts for tests.
#include "tests/support/test_obj.h"

#include <cstdio>

std::string test_grid_obj(int n, const char *object)
{
    std::string text = object ? std::string("o ") + object + "\n" : std::string();
    char line[80];
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) {
            snprintf(line, sizeof line, "v %d %d %d\n", i, (i * j) % 3, j);
            text += line;
        }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            // OBJ indexes count from 1, row by row with n + 1 vertices each. For n = 2, j = 1, i =
            // 0 the corners are a = 4, b = 5, c = 7, d = 8, giving faces 4 7 5 and 5 7 8.
            int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
            snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, c, b, b, c, d);
            text += line;
        }
    return text;
}
