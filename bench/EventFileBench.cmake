target_link_libraries(${name} PRIVATE renderanim es_test_chunky)
