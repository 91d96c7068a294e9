#pragma once

#include <cmath>
#include <utility>
#include <vector>

/** The small dense linear algebra of the binaural decoder's fit: a weighted, regularised least-squares fit of a
    few basis functions (the sixteen harmonics) to values at many points (the measured directions), and the
    solver under it. In double, off the audio thread. The systems are 16 x 16, so plain elimination does.

    The decoder's filters, and so every binaural render, depend on these operations to the last bit: their
    order is the order the renders were made with. Rewriting them (a Cholesky solve, BLAS, reassociated sums)
    changes the sound by rounding, which the render tests' comparisons would show.
*/
namespace spatial::leastsquares
{
    /** Solves a x = b in place by Gauss-Jordan elimination with partial pivoting: a is n x n, b is n x columns
        (one right-hand side per column), both row-major. On success b holds x, and a is used up. False when a
        pivot is zero or as good as (below 1e-300): a is singular, and a and b are left half-reduced.
    */
    inline bool solveInPlace (std::vector<double>& a, std::vector<double>& b, int n, int columns)
    {
        for (int c = 0; c < n; ++c)
        {
            auto pivot = c;
            for (int r = c + 1; r < n; ++r)
                if (std::abs (a[(size_t) (r * n + c)]) > std::abs (a[(size_t) (pivot * n + c)]))
                    pivot = r;

            if (! (std::abs (a[(size_t) (pivot * n + c)]) > 1.0e-300))
                return false;

            if (pivot != c)
            {
                for (int k = 0; k < n; ++k)
                    std::swap (a[(size_t) (c * n + k)], a[(size_t) (pivot * n + k)]);
                for (int k = 0; k < columns; ++k)
                    std::swap (b[(size_t) c * (size_t) columns + (size_t) k],
                               b[(size_t) pivot * (size_t) columns + (size_t) k]);
            }

            for (int r = 0; r < n; ++r)
            {
                if (r == c)
                    continue;

                const auto f = a[(size_t) (r * n + c)] / a[(size_t) (c * n + c)];

                for (int k = 0; k < n; ++k)
                    a[(size_t) (r * n + k)] -= f * a[(size_t) (c * n + k)];
                for (int k = 0; k < columns; ++k)
                    b[(size_t) r * (size_t) columns + (size_t) k] -= f * b[(size_t) c * (size_t) columns + (size_t) k];
            }
        }

        for (int c = 0; c < n; ++c)
            for (int k = 0; k < columns; ++k)
                b[(size_t) c * (size_t) columns + (size_t) k] /= a[(size_t) (c * n + c)];

        return true;
    }

    /** The fit as a matrix: F = (B^T W B + lambda I)^-1 B^T W, n x points, row-major.

        B is the basis (points x n, row-major: the n basis functions at each point) and W the points' weights.
        For values v at the points, the coefficients c = F v minimise sum_i w_i |(B c)_i - v_i|^2 + lambda |c|^2:
        the weighted least-squares fit, with Tikhonov regularisation to keep coefficients small where the points
        say little. lambda is `regularisation` times the mean diagonal of B^T W B, so that it scales with the
        basis and the weights. False when the system is singular (possible only without regularisation).
    */
    inline bool regularisedFit (const std::vector<double>& basis, const std::vector<double>& weights, int n, int points,
                                double regularisation, std::vector<double>& fit)
    {
        std::vector<double> normal ((size_t) n * (size_t) n, 0.0);
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
            {
                double sum = 0.0;
                for (int i = 0; i < points; ++i)
                    sum += weights[(size_t) i] * basis[(size_t) i * (size_t) n + (size_t) a]
                           * basis[(size_t) i * (size_t) n + (size_t) b];
                normal[(size_t) (a * n + b)] = sum;
            }

        double trace = 0.0;
        for (int a = 0; a < n; ++a)
            trace += normal[(size_t) (a * n + a)];
        for (int a = 0; a < n; ++a)
            normal[(size_t) (a * n + a)] += regularisation * trace / n;

        fit.resize ((size_t) n * (size_t) points);
        for (int a = 0; a < n; ++a)
            for (int i = 0; i < points; ++i)
                fit[(size_t) a * (size_t) points + (size_t) i] =
                    weights[(size_t) i] * basis[(size_t) i * (size_t) n + (size_t) a];

        return solveInPlace (normal, fit, n, points);
    }
}
