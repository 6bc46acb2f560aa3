# World surface textures (studs, inlets, twelve materials), generated at build time.
set(QG_TEXGEN_NAMES stud inlet grass dirt rock sand wood metal concrete planks bricks leafygrass plywood tiles)
set(QG_TEXGEN_OUTPUTS ${CMAKE_SOURCE_DIR}/assets/metal_specular.png)
foreach(n ${QG_TEXGEN_NAMES})
  list(APPEND QG_TEXGEN_OUTPUTS ${CMAKE_SOURCE_DIR}/assets/${n}.png ${CMAKE_SOURCE_DIR}/assets/${n}_normal.png)
endforeach()
qg_add_generator(qg_texgen
  SOURCES ${CMAKE_SOURCE_DIR}/tools/texgen.cpp
  OUTPUTS ${QG_TEXGEN_OUTPUTS}
  ARGS assets
  LIBS PkgConfig::QGDEPS)
