# The bundled sample demo.
from core import *
