# References: libsquish's range and cluster fits, stb_dxt and stb_image_resize (header-only).
find_library(SQUISH_LIBRARY squish REQUIRED)
target_link_libraries(${name} PRIVATE renderanim ${SQUISH_LIBRARY})
target_include_directories(${name} SYSTEM PRIVATE /usr/include/stb)
