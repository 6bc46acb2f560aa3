// OBJ texts for tests: a bumpy grid of quads, the size of mesh the triangle budget
// decimates.
#pragma once

#include <string>

std::string test_grid_obj(int n, const char *object = nullptr); // n x n quads (2 n^2 triangles); "o object" first when given
