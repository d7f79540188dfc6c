// Test helper: verifies a certificate's signature with an authority's
// certificate through the JDK (which still verifies MD2 with RSA) and prints
// the certificate's subject and signature algorithm.
import java.io.FileInputStream;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;

public class VerifyCert {
  public static void main(String[] args) throws Exception {
    CertificateFactory cf = CertificateFactory.getInstance("X.509");
    X509Certificate cert, ca;
    try (FileInputStream in = new FileInputStream(args[0])) {
      cert = (X509Certificate) cf.generateCertificate(in);
    }
    try (FileInputStream in = new FileInputStream(args[1])) {
      ca = (X509Certificate) cf.generateCertificate(in);
    }
    cert.verify(ca.getPublicKey());
    System.out.println("verified " + cert.getSigAlgName() + " " + cert.getSubjectX500Principal().getName());
  }
}
