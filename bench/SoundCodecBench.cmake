# The codec's MDCT beside FFTW's DCT-IV (single precision; a benchmark reference only).
find_library(FFTW3F_LIBRARY NAMES fftw3f REQUIRED)
find_path(FFTW3_INCLUDE_DIR NAMES fftw3.h REQUIRED)
target_include_directories(${name} PRIVATE ${FFTW3_INCLUDE_DIR})
target_link_libraries(${name} PRIVATE sound ipp ${FFTW3F_LIBRARY})
