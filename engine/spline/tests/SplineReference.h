// Reference mathematics for the spline tests, written independently of the
// engine's piece formulas: the uniform B-spline as a sum of truncated powers,
// and Gauss-Legendre rules found by Newton's method on the Legendre polynomials.
#pragma once

#include <cmath>
#include <vector>

namespace SplineReference {

inline double Factorial(int n)
{
    double f = 1.0;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}

inline double Binomial(int n, int k)
{
    return Factorial(n) / (Factorial(k) * Factorial(n - k));
}

// d-th derivative of the cardinal B-spline of order n (degree n - 1) with
// support [0, n]: M(x) = 1/(n-1)! sum_k (-1)^k C(n,k) (x - k)_+^(n-1).
inline double Cardinal(int n, double x, int d = 0)
{
    const int power = n - 1 - d;
    if (power < 0)
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double y = x - k;
        if (y <= 0.0)
            continue;
        sum += ((k % 2) ? -1.0 : 1.0) * Binomial(n, k) * std::pow(y, power);
    }
    return sum / Factorial(power);
}

// Piece a of a cell at local t in [0, 1]: a = 0 is the basis function whose
// support ends with the cell, a = n - 1 the one whose support begins there.
inline double Piece(int n, int a, double t, int d = 0)
{
    return Cardinal(n, t + (n - 1 - a), d);
}

struct Rule {
    std::vector<double> nodes;    // on [0, 1]
    std::vector<double> weights;  // summing to 1
};

inline Rule GaussLegendre(int points)
{
    Rule rule;
    for (int i = 0; i < points; ++i) {
        double x = std::cos(M_PI * (i + 0.75) / (points + 0.5));
        double derivative = 0.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= points; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            derivative = points * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16)
                break;
        }
        rule.nodes.push_back(0.5 * (x + 1.0));
        rule.weights.push_back(1.0 / ((1.0 - x * x) * derivative * derivative));
    }
    return rule;
}

} // namespace SplineReference
