// Checks the signature of a PKCS #10 request signed with MD2 with RSA, which
// OpenSSL no longer computes: the public key is taken from the request, the
// signature opened with it and compared with the PKCS #1 v1.5 block of the
// MD2 digest of the request information. Prints "verified" and exits 0.
import java.math.BigInteger;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Base64;

public class ReqVerify {
  static byte[] der;

  // Start of the content and its end, for the element at p.
  static int[] element(int p) {
    int len = der[p + 1] & 0xFF, head = 2;
    if (len >= 0x80) {
      int n = len & 0x7F;
      len = 0;
      for (int i = 0; i < n; ++i) len = (len << 8) | (der[p + 2 + i] & 0xFF);
      head += n;
    }
    return new int[] {p + head, p + head + len};
  }

  public static void main(String[] args) throws Exception {
    String text = Files.readString(Path.of(args[0]));
    int b = text.indexOf("-----BEGIN NEW CERTIFICATE REQUEST-----\n");
    int e = text.indexOf("-----END NEW CERTIFICATE REQUEST-----");
    String body = text.substring(b + "-----BEGIN NEW CERTIFICATE REQUEST-----\n".length(), e);
    der = Base64.getMimeDecoder().decode(body);
    int[] outer = element(0);
    int infoStart = outer[0];
    int[] info = element(infoStart);
    byte[] infoBytes = Arrays.copyOfRange(der, infoStart, info[1]);
    int[] alg = element(info[1]);
    int[] oid = element(alg[0]);
    byte[] md2Rsa = {0x2A, (byte) 0x86, 0x48, (byte) 0x86, (byte) 0xF7, 0x0D, 0x01, 0x01, 0x02};
    if (!Arrays.equals(Arrays.copyOfRange(der, oid[0], oid[1]), md2Rsa)) throw new Exception("not md2WithRSA");
    int[] sig = element(alg[1]);
    byte[] signature = Arrays.copyOfRange(der, sig[0] + 1, sig[1]);
    // Inside the information: version, subject, then the public key.
    int[] version = element(info[0]);
    int[] subject = element(version[1]);
    int[] spki = element(subject[1]);
    int[] spkiAlg = element(spki[0]);
    int[] bits = element(spkiAlg[1]);
    int[] rsa = element(bits[0] + 1);
    int[] n = element(rsa[0]);
    int[] ex = element(n[1]);
    BigInteger mod = new BigInteger(1, Arrays.copyOfRange(der, n[0], n[1]));
    BigInteger exp = new BigInteger(1, Arrays.copyOfRange(der, ex[0], ex[1]));
    int k = (mod.bitLength() + 7) / 8;
    byte[] opened = new BigInteger(1, signature).modPow(exp, mod).toByteArray();
    byte[] block = new byte[k];
    System.arraycopy(opened, Math.max(0, opened.length - k), block, Math.max(0, k - opened.length),
                     Math.min(k, opened.length));
    byte[] digest = MessageDigest.getInstance("MD2").digest(infoBytes);
    byte[] prefix = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, (byte) 0x86, 0x48, (byte) 0x86,
                     (byte) 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    byte[] want = new byte[k];
    want[1] = 1;
    int t = k - prefix.length - digest.length;
    Arrays.fill(want, 2, t - 1, (byte) 0xFF);
    System.arraycopy(prefix, 0, want, t, prefix.length);
    System.arraycopy(digest, 0, want, t + prefix.length, digest.length);
    if (signature.length != k || !Arrays.equals(block, want)) {
      System.out.println("signature does not verify");
      System.exit(1);
    }
    System.out.println("verified " + mod.bitLength() + " bits");
  }
}
