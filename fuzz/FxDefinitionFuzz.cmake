# Effect types of the real kinds through the manager, drawn on the recording device.
target_link_libraries(${target} PRIVATE renderanim)
