/*
 * Holds the out-of-line virtual destructor of the abstract converter interface.
 */
#include "filesystem/ByteStreamConverter.h"

ByteStreamConverter::~ByteStreamConverter() = default;
