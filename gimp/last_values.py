#!/usr/bin/python3
"""Prints the Script-Fu call that makes VALUES the plug-in's last values, as
its dialog remembers them with gimp_set_data: the Values struct of
monocolor_gimp.cpp, two GimpRGB (four doubles each), the stops (1024 bytes)
and the strength.

Usage: last_values.py BRIGHT DARK STOPS STRENGTH (colours as RRGGBB)"""
import struct
import sys

bright, dark, stops, strength = sys.argv[1:]


def rgba(hex_colour):
    return [int(hex_colour[i:i + 2], 16) / 255 for i in (0, 2, 4)] + [1.0]


values = struct.pack("<4d4d1024sd", *rgba(bright), *rgba(dark), stops.encode(), float(strength))
print('(gimp-procedural-db-set-data "plug-in-monocolor" %d #(%s))' %
      (len(values), " ".join(str(b) for b in values)))
