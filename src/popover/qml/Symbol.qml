import QtQuick
import QtQuick.Shapes

// Our own artwork for the three symbol names the views use: "meterlark"
// (a gauge), "cpu" (a chip) and "xmark.circle" (a circled cross). Drawn as
// strokes on a 24-unit grid scaled to `size`, so they stay crisp at any size
// and take any `color`. Decoration only: a screen reader skips it (the text
// beside it says what it means).
Item {
    id: root

    property string name
    property color color
    property real size: 12
    // Stroke width in grid units; heavier for bolder text next to it.
    property real weight: 2

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Shape {
        width: 24
        height: 24
        scale: root.size / 24
        transformOrigin: Item.TopLeft
        antialiasing: true

        // meterlark: a 270° dial with a needle.
        ShapePath {
            strokeColor: root.name === "meterlark" ? root.color : "transparent"
            strokeWidth: root.weight
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc { centerX: 12; centerY: 13; radiusX: 9.5; radiusY: 9.5; startAngle: 135; sweepAngle: 270 }
        }
        ShapePath {
            strokeColor: root.name === "meterlark" ? root.color : "transparent"
            strokeWidth: root.weight
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: 12; startY: 13
            PathLine { x: 17; y: 7.5 }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: root.name === "meterlark" ? root.color : "transparent"
            PathAngleArc { centerX: 12; centerY: 13; radiusX: 2.2; radiusY: 2.2; startAngle: 0; sweepAngle: 360 }
        }

        // cpu: a chip with a die and three pins on each side.
        ShapePath {
            strokeColor: root.name === "cpu" ? root.color : "transparent"
            strokeWidth: root.weight
            fillColor: "transparent"
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: "M7 5 H17 A2 2 0 0 1 19 7 V17 A2 2 0 0 1 17 19 H7 A2 2 0 0 1 5 17 V7 A2 2 0 0 1 7 5 Z" }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: root.name === "cpu" ? root.color : "transparent"
            PathSvg { path: "M10 9 H14 A1 1 0 0 1 15 10 V14 A1 1 0 0 1 14 15 H10 A1 1 0 0 1 9 14 V10 A1 1 0 0 1 10 9 Z" }
        }
        ShapePath {
            strokeColor: root.name === "cpu" ? root.color : "transparent"
            strokeWidth: root.weight
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathMove { x: 9; y: 1.5 } PathLine { x: 9; y: 5 }
            PathMove { x: 15; y: 1.5 } PathLine { x: 15; y: 5 }
            PathMove { x: 9; y: 19 } PathLine { x: 9; y: 22.5 }
            PathMove { x: 15; y: 19 } PathLine { x: 15; y: 22.5 }
            PathMove { x: 1.5; y: 9 } PathLine { x: 5; y: 9 }
            PathMove { x: 1.5; y: 15 } PathLine { x: 5; y: 15 }
            PathMove { x: 19; y: 9 } PathLine { x: 22.5; y: 9 }
            PathMove { x: 19; y: 15 } PathLine { x: 22.5; y: 15 }
        }

        // xmark.circle
        ShapePath {
            strokeColor: root.name === "xmark.circle" ? root.color : "transparent"
            strokeWidth: root.weight
            fillColor: "transparent"
            PathAngleArc { centerX: 12; centerY: 12; radiusX: 10; radiusY: 10; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeColor: root.name === "xmark.circle" ? root.color : "transparent"
            strokeWidth: root.weight
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathMove { x: 8.5; y: 8.5 } PathLine { x: 15.5; y: 15.5 }
            PathMove { x: 15.5; y: 8.5 } PathLine { x: 8.5; y: 15.5 }
        }
    }
}
