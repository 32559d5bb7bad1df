#!/usr/bin/perl
# Writes no-code-column.xls: a price sheet laid out as usual (vendor in A2, margin in I1) whose
# header row has no ProductOrderCode column.
#   perl make-no-code-column.pl no-code-column.xls
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my $book = Spreadsheet::WriteExcel->new($ARGV[0] // 'no-code-column.xls') or die $!;
my $sheet = $book->add_worksheet('Prices');
my @header = qw(Code ProductShortCode ProductDescription ProductCost ProductMargin ProductSell ProductCategory);
$sheet->write(0, $_, $header[$_]) for 0 .. $#header;
$sheet->write(0, 8, 25);
$sheet->write(1, 0, 'Acme Hardware');
for my $r (0 .. 4) {
    $sheet->write(2 + $r, 0, sprintf('HNG-%05d', 10001 + $r));
    $sheet->write(2 + $r, 1, sprintf('HB%03d', $r));
    $sheet->write(2 + $r, 2, "Butt hinge $r");
    $sheet->write(2 + $r, 3, 10 + $r);
    $sheet->write(2 + $r, 4, 2.5);
    $sheet->write(2 + $r, 5, 12.5 + $r);
    $sheet->write(2 + $r, 6, 'Hinges');
}
$book->close();
