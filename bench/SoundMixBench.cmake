# The mixer's coefficient-domain block beside a time-domain mix of the same voices; the voices
# are real patches made with the sound tests' tree (a temporary folder of encoded tones).
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/sound)
target_link_libraries(${name} PRIVATE sound ipp GTest::gtest)
