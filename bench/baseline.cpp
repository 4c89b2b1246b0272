// baseline: the plain iostream version of edge_ratio, kept only so the
// benchmark can show what the direct approach costs. It trusts its input.
#include <cstdio>
#include <iostream>

int main() {
    int node_count, edge_count;
    std::cin >> node_count >> edge_count;
    double node_values[1001];
    for (int k = 1; k <= node_count; ++k) std::cin >> node_values[k];
    double best_ratio = 0.0;
    for (int r = 1; r <= edge_count; ++r) {
        int first_node, second_node;
        double weight;
        std::cin >> first_node >> second_node >> weight;
        long double sum = (long double)node_values[first_node] + node_values[second_node];
        double edge_ratio = (double)(sum / weight);
        if (best_ratio < edge_ratio) best_ratio = edge_ratio;
    }
    std::printf("%.2f", best_ratio);
}
