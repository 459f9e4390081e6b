# Writes an OR-Library uncapacitated warehouse location instance as an LP
# file in the standard strong formulation:
#   min  sum_i f_i y_i + sum_ij c_ij x_ij
#   s.t. sum_i x_ij = 1          for every customer j
#        x_ij - y_i <= 0         for every i, j
#        y binary, 0 <= x_ij <= 1
# Usage: awk -f write_lp.awk capX.txt > capX.lp
# Numbers are printed with 17 significant digits, so the LP reader gets the
# very double that the file's decimal text denotes.
BEGIN { OFMT = "%.17g"; CONVFMT = "%.17g" }
{ for (k = 1; k <= NF; ++k) tok[++count] = $k }
END {
  p = 1
  m = tok[p++] + 0; n = tok[p++] + 0
  for (i = 1; i <= m; ++i) { p++; f[i] = tok[p++] + 0 }
  for (j = 1; j <= n; ++j) {
    p++
    for (i = 1; i <= m; ++i) c[i, j] = tok[p++] + 0
  }
  print "Minimize"
  printf " obj:"
  for (i = 1; i <= m; ++i) printf " + %.17g y%d\n", f[i], i
  for (i = 1; i <= m; ++i) for (j = 1; j <= n; ++j) printf " + %.17g x%d_%d\n", c[i, j], i, j
  print "Subject To"
  for (j = 1; j <= n; ++j) {
    printf " a%d:", j
    for (i = 1; i <= m; ++i) printf " + x%d_%d", i, j
    print " = 1"
  }
  for (i = 1; i <= m; ++i) for (j = 1; j <= n; ++j) printf " l%d_%d: x%d_%d - y%d <= 0\n", i, j, i, j, i
  print "Bounds"
  for (i = 1; i <= m; ++i) for (j = 1; j <= n; ++j) printf " 0 <= x%d_%d <= 1\n", i, j
  print "Binaries"
  for (i = 1; i <= m; ++i) printf " y%d\n", i
  print "End"
}
