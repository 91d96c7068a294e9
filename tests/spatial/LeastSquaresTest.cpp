// The binaural decoder's small linear algebra (spatial/LeastSquares.h) on its own: systems with known solutions,
// a badly conditioned one, singular ones refused, and fits worked out by hand, with and without regularisation.
#include <gtest/gtest.h>

#include "spatial/LeastSquares.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

namespace leastsquares = spatial::leastsquares;

namespace
{
    constexpr auto deadline = std::chrono::seconds (10);

    // a x for an n x n matrix a and n x columns x (row-major): a right-hand side whose solution is x.
    std::vector<double> product (const std::vector<double>& a, const std::vector<double>& x, int n, int columns)
    {
        std::vector<double> b ((size_t) (n * columns), 0.0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < columns; ++c)
                for (int k = 0; k < n; ++k)
                    b[(size_t) (r * columns + c)] += a[(size_t) (r * n + k)] * x[(size_t) (k * columns + c)];
        return b;
    }

    struct KnownSystem
    {
        const char* name;
        int n, columns;
        std::vector<double> a, x; // row-major
    };

    // clang-format off
    const KnownSystem knownSystems[] {
        { "diagonal", 3, 1, { 2, 0, 0,
                              0, -4, 0,
                              0, 0, 0.5 }, { 1, 2, 3 } },
        { "a full 3 x 3", 3, 1, { 2, 1, -1,
                                  -3, -1, 2,
                                  -2, 1, 2 }, { 2, 3, -1 } },
        { "a zero on the diagonal, solved only by swapping rows", 2, 1, { 0, 1,
                                                                          1, 0 }, { 3, 4 } },
        // Eliminating with the tiny pivot as it stands would lose some twelve digits.
        { "a tiny entry where the pivot would be", 2, 1, { 1.0e-12, 1,
                                                           1, 1 }, { 1, 1 } },
        { "two right-hand sides at once", 2, 2, { 4, 1,
                                                  1, 3 }, { 1, 2,
                                                            -1, 0.5 } },
        { "symmetric positive definite, as a normal matrix is", 4, 1, { 10, 1, 2, 0,
                                                                         1, 8, 0, 3,
                                                                         2, 0, 6, 1,
                                                                         0, 3, 1, 5 }, { 1, -2, 0.5, 4 } },
    };
    // clang-format on
}

TEST (LeastSquares, SolvesSystemsWithKnownSolutions)
{
    for (const auto& system : knownSystems)
    {
        SCOPED_TRACE (system.name);
        auto a = system.a;
        auto b = product (system.a, system.x, system.n, system.columns);

        ASSERT_TRUE (leastsquares::solveInPlace (a, b, system.n, system.columns));

        for (size_t i = 0; i < system.x.size(); ++i)
            EXPECT_NEAR (b[i], system.x[i], 1.0e-13) << "unknown " << i;
    }
}

TEST (LeastSquares, SolvesABadlyConditionedSystemAsWellAsItsConditionAllows)
{
    // The 8 x 8 Hilbert matrix, 1 / (r + c + 1): condition number about 1.5e10, so double precision leaves
    // some five or six digits of the solution (an error of up to about 1.5e10 * 1.1e-16). Its right-hand side
    // is worked out for x = 1 everywhere.
    constexpr int n = 8;
    std::vector<double> hilbert (n * n), ones (n, 1.0);

    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            hilbert[(size_t) (r * n + c)] = 1.0 / (r + c + 1);

    const auto b = product (hilbert, ones, n, 1);
    auto a = hilbert;
    auto x = b;
    ASSERT_TRUE (leastsquares::solveInPlace (a, x, n, 1));

    double largestError = 0.0;
    for (const auto value : x)
        largestError = std::max (largestError, std::abs (value - 1.0));

    // However far x is off, it solves the system to within some hundreds of roundings of b (about 2.7).
    const auto residual = product (hilbert, x, n, 1);
    double largestResidual = 0.0;
    for (int r = 0; r < n; ++r)
        largestResidual = std::max (largestResidual, std::abs (residual[(size_t) r] - b[(size_t) r]));

    std::cout << "[ figures  ] Hilbert 8 x 8: largest error " << largestError << ", largest residual "
              << largestResidual << std::endl;
    EXPECT_LT (largestError, 1.0e-5);
    EXPECT_LT (largestResidual, 1.0e-10);
}

TEST (LeastSquares, SingularSystemIsRefused)
{
    struct Singular
    {
        const char* name;
        int n;
        std::vector<double> a;
    };

    const Singular systems[] {
        { "all zero", 2, { 0, 0, 0, 0 } },
        { "one row twice the other", 2, { 1, 2, 2, 4 } },
        { "the second column twice the first", 3, { 1, 2, 4, 2, 4, 1, 4, 8, 2 } },
        { "a pivot below 1e-300", 1, { 1.0e-310 } },
    };

    for (const auto& system : systems)
    {
        SCOPED_TRACE (system.name);
        auto a = system.a;
        std::vector<double> b ((size_t) system.n, 1.0);
        const auto start = std::chrono::steady_clock::now();

        EXPECT_FALSE (leastsquares::solveInPlace (a, b, system.n, 1));
        EXPECT_LT (std::chrono::steady_clock::now() - start, deadline);
    }

    // Just above the bound a pivot still counts.
    std::vector<double> a { 1.0e-290 }, b { 2.0e-290 };
    ASSERT_TRUE (leastsquares::solveInPlace (a, b, 1, 1));
    EXPECT_DOUBLE_EQ (b[0], 2.0);
}

namespace
{
    struct HandWorkedFit
    {
        const char* name;
        int n, points;
        std::vector<double> basis, weights; // basis: points x n
        double regularisation;
        std::vector<double> fit; // n x points, worked out by hand below
    };

    // clang-format off
    const HandWorkedFit handWorkedFits[] {
        // B^T W B = 1 + 4 = 5, lambda = 0.1 * 5 / 1 = 0.5: F = B^T / 5.5, not the unregularised B^T / 5. The
        // regularisation pulls the coefficient towards zero.
        { "one basis function, regularised", 1, 2, { 1,
                                                     2 }, { 1, 1 }, 0.1,
          { 1.0 / 5.5, 2.0 / 5.5 } },
        // B^T W B = [2 1; 1 3], trace 5, lambda = 0.02 * 5 / 2 = 0.05: M = [2.05 1; 1 3.05], det M = 5.2525,
        // M^-1 = [3.05 -1; -1 2.05] / 5.2525, B^T W = [1 0 1; 0 2 1].
        { "two basis functions, weighted and regularised", 2, 3, { 1, 0,
                                                                   0, 1,
                                                                   1, 1 }, { 1, 2, 1 }, 0.02,
          { 3.05 / 5.2525, -2.0 / 5.2525, 2.05 / 5.2525,
            -1.0 / 5.2525, 4.1 / 5.2525, 1.05 / 5.2525 } },
        // A straight line through t = 0, 1, 2, 3: B^T B = [4 6; 6 14], inverse [14 -6; -6 4] / 20, so the
        // intercept is sum (14 - 6t) v / 20 and the slope sum (4t - 6) v / 20.
        { "a line, plain least squares", 2, 4, { 1, 0,
                                                 1, 1,
                                                 1, 2,
                                                 1, 3 }, { 1, 1, 1, 1 }, 0.0,
          { 0.7, 0.4, 0.1, -0.2,
            -0.3, -0.1, 0.1, 0.3 } },
        // A constant fitted to two points weighted 1 and 3: their weighted mean.
        { "a weighted mean", 1, 2, { 1,
                                     1 }, { 1, 3 }, 0.0,
          { 0.25, 0.75 } },
    };
    // clang-format on
}

TEST (LeastSquares, FitMatrixIsTheRegularisedWeightedLeastSquaresSolution)
{
    for (const auto& fit : handWorkedFits)
    {
        SCOPED_TRACE (fit.name);
        std::vector<double> matrix;

        ASSERT_TRUE (
            leastsquares::regularisedFit (fit.basis, fit.weights, fit.n, fit.points, fit.regularisation, matrix));
        ASSERT_EQ (matrix.size(), fit.fit.size());

        for (size_t i = 0; i < matrix.size(); ++i)
            EXPECT_NEAR (matrix[i], fit.fit[i], 1.0e-14) << "entry " << i;
    }
}

TEST (LeastSquares, FitWithoutRegularisationRefusesBasisFunctionsThePointsCannotTellApart)
{
    // Two basis functions equal at every point: without regularisation nothing decides between them.
    const std::vector<double> basis { 1, 1, 2, 2, 3, 3 };
    const std::vector<double> weights { 1, 1, 1 };
    std::vector<double> matrix;
    const auto start = std::chrono::steady_clock::now();

    EXPECT_FALSE (leastsquares::regularisedFit (basis, weights, 2, 3, 0.0, matrix));
    EXPECT_LT (std::chrono::steady_clock::now() - start, deadline);

    // With regularisation the coefficients are shared evenly between them: M = [14.14 14; 14 14.14] (lambda =
    // 0.01 * 28 / 2), whose rows sum to 28.14, and B^T W = [1 2 3; 1 2 3], so F = [1 2 3; 1 2 3] / 28.14.
    ASSERT_TRUE (leastsquares::regularisedFit (basis, weights, 2, 3, 0.01, matrix));
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (matrix[(size_t) (row * 3 + i)], (i + 1) / 28.14, 1.0e-13);
}
