#pragma once
// Checks that a reader refuses every truncated copy of a valid file cleanly.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>

namespace test
{
// load(bytes) reads a file image and returns whether it was accepted (bool), or returns nothing
// and throws when it refuses. The whole file must load; then every cut of it, the first n bytes
// for each n below its size, must be refused, by a false result or by an exception of one of the
// Errors types. A cut that loads, or any other exception, fails the test with the cut's length.
// With no Errors named, the reader must refuse by its result alone: every exception fails.
template <class... Errors, class Bytes, class Load> void ExpectEveryCutRefused(const Bytes& file, Load&& load)
{
    const auto loads = [&](const Bytes& bytes)
    {
        if constexpr (std::is_void_v<decltype(load(bytes))>)
        {
            load(bytes);
            return true;
        }
        else
        {
            return bool(load(bytes));
        }
    };
    ASSERT_TRUE(loads(file)) << "the uncut file of " << file.size() << " bytes must load";
    for (size_t n = 0; n < file.size(); ++n)
    {
        const Bytes cut(file.begin(), file.begin() + n);
        try
        {
            EXPECT_FALSE(loads(cut)) << "a cut after " << n << " of " << file.size() << " bytes loaded";
        }
        catch (const std::exception& e)
        {
            if (!(dynamic_cast<const Errors*>(&e) || ...))
                ADD_FAILURE() << "a cut after " << n << " bytes threw another exception: " << e.what();
        }
    }
}
} // namespace test
