# A form of every common row kind, then the panel loop a script runs until its window closes.
import panel, sys
b = [panel.Bind() for i in range(12)]
f = panel.Form("Test form")
f.pushColumnLayout()
f.label("A label")
f.slider("Slider", 0, 1, b[0])
f.checkBox("Check", b[1])
f.dropList("Drop", ["one", "two", "three"], b[2])
f.list(["a", "b", "c"], b[3], 4)
f.color("Colour", b[4])
f.range("Range", 0, 1, b[5])
f.filename("File", b[6])
f.button("Button")
f.pushRollOut("Roll")
f.curve("Curve", b[7])
f.pop()
f.pop()
sys.stderr.write("form: ready\n"); sys.stderr.flush()
while panel.advanceAll(True):
    pass
